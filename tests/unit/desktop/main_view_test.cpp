// The main view: the status line's two forms, the tab bar's rules, the
// exchange card, and local times in the computer's time zone.

#include <cstdlib>
#include <ctime>

#include "app_fixture.hpp"
#include "desktop/main_view.hpp"
#include "support/environment.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

common::SystemTime utc(const char* text) { return *common::parse_rfc3339(text); }

TEST(LocalTime, UsesTheZoneRulesOfTheComputer) {
  testing_support::ScopedEnvironment env;
  struct Row {
    const char* zone;
    const char* utc;
    const char* shown;
  };
  const Row rows[] = {
      {"Europe/Moscow", "2025-12-31T23:59:58Z", "01.01.2026 02:59:58"},
      {"UTC", "2025-12-31T23:59:58Z", "31.12.2025 23:59:58"},
      // Summer time of the zone's own rules, not a fixed offset.
      {"Europe/Berlin", "2025-07-01T10:00:00Z", "01.07.2025 12:00:00"},
      {"Europe/Berlin", "2025-01-01T10:00:00Z", "01.01.2025 11:00:00"},
  };
  for (const Row& row : rows) {
    env.set("TZ", row.zone);
    ::tzset();
    EXPECT_EQ(format_local_time(utc(row.utc)), row.shown) << row.zone;
  }
  env.set("TZ", std::nullopt);
  ::tzset();
}

class MainViewTest : public AppTest {
 protected:
  void SetUp() override { make(); }
};

TEST_F(MainViewTest, SignedOutShowsOnlyTheVersionAndTheSignInPlaceholder) {
  pass();
  EXPECT_TRUE(drawn("0.0.2"));
  EXPECT_FALSE(drawn("Обмен сейчас"));
  EXPECT_FALSE(drawn("Настройки"));
}

TEST_F(MainViewTest, TheBadgeIsOnlyForExchangeOff) {
  sign_in(ready_settings(false));
  pass();
  ASSERT_TRUE(drawn("Обмен выключен"));
  // The badge's frame starts at the root margin and spans the width; the
  // text sits after the warning mark.
  EXPECT_GT(drawn("Обмен выключен")->min.x, 18.0f + 16.0f);
  EXPECT_TRUE(drawn("Tarvik.Connector"));

  app_->apply(event::ExchangeFinished{common::fail("Нет связи с SQL Server")});
  pass();
  ASSERT_TRUE(drawn("Нет связи с SQL Server"));
  EXPECT_FLOAT_EQ(drawn("Нет связи с SQL Server")->min.x, 18.0f);
}

TEST_F(MainViewTest, TabButtonsFollowTheConnectionAndTheBusyWizard) {
  struct Row {
    const char* name;
    bool ready;
    Tab tab;
    bool busy;
    bool exchange;
    bool products;
    bool settings;
  };
  const Row rows[] = {
      {"ready", true, Tab::Exchange, false, true, true, true},
      {"not ready", false, Tab::Settings, false, false, false, true},
      {"wizard busy", true, Tab::Setup, true, false, false, false},
      {"wizard idle", true, Tab::Setup, false, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::Settings settings = ready_settings();
    if (!row.ready) settings.warehouse_id = 0;
    sign_in(settings);
    app_->tab = row.tab;
    app_->setup.busy = row.busy;
    pass();
    ASSERT_TRUE(drawn("Обмен") && drawn("Товары") && drawn("Настройки"));
    EXPECT_EQ(drawn("Обмен")->enabled, row.exchange);
    EXPECT_EQ(drawn("Товары")->enabled, row.products);
    EXPECT_EQ(drawn("Настройки")->enabled, row.settings);
    // Three equal buttons side by side.
    const float width = drawn("Обмен")->max.x - drawn("Обмен")->min.x;
    EXPECT_FLOAT_EQ(drawn("Настройки")->max.x - drawn("Настройки")->min.x, width);
    EXPECT_LT(drawn("Обмен")->max.x, drawn("Товары")->min.x);
  }
}

TEST_F(MainViewTest, TheExchangeCardShowsBothLinesOrTheirFallbacks) {
  testing_support::ScopedEnvironment env;
  env.set("TZ", "Europe/Moscow");
  ::tzset();
  sign_in();
  pass();
  EXPECT_TRUE(drawn("Остатки · обновлений пока нет"));
  EXPECT_TRUE(drawn("Розничные заказы · успешных проверок пока нет"));

  exchange::History history;
  history.last_stock_update = exchange::StockUpdate{utc("2025-12-31T23:59:58Z"), 17};
  history.last_sales_check = utc("2025-06-01T09:00:00Z");
  app_->apply(event::History{history});
  pass();
  EXPECT_TRUE(drawn("Остатки · 17 товаров · 01.01.2026 02:59:58"));
  EXPECT_TRUE(drawn("Розничные заказы · 01.06.2025 12:00:00"));
  env.set("TZ", std::nullopt);
  ::tzset();
}

TEST_F(MainViewTest, AClickOnExchangeNowQueuesOneExchange) {
  sign_in();
  pass();
  const DrawnWidget* button = drawn("Обмен сейчас");
  ASSERT_TRUE(button);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = {(button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2};
  pass();
  io.MouseDown[0] = true;
  pass();
  io.MouseDown[0] = false;
  pass();
  EXPECT_EQ(queued(), 1u);
  EXPECT_TRUE(app_->command_pending);
  ASSERT_TRUE(std::holds_alternative<worker::command::RunExchange>(*take_command()));
}

}  // namespace
