// The main view: the status line's two forms, the tab bar's rules, the
// exchange card, the settings tab's switch and cabinet card, and local
// times in the computer's time zone.

#include <cstdlib>
#include <ctime>

#include "app_fixture.hpp"
#include "desktop/main_view.hpp"
#include "support/environment.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

// The parse result is dereferenced unchecked, so callers must pass a well-formed RFC 3339 literal;
// a malformed one would be undefined behaviour rather than a failed expectation.
common::SystemTime utc(const char* text) { return *common::parse_rfc3339(text); }

TEST(LocalTime, UsesTheZoneRulesOfTheComputer) {
  testing_support::ScopedEnvironment env;
  struct Row {
    const char* zone;
    const char* utc;
    const char* shown;
  };
  // Moscow is UTC+3, so 23:59:58 on 31 December becomes 02:59:58 on 1 January: the day, month and
  // year must all roll over with the hour. The UTC row takes the same instant and must leave it
  // unchanged.
  const Row rows[] = {
      {"Europe/Moscow", "2025-12-31T23:59:58Z", "01.01.2026 02:59:58"},
      {"UTC", "2025-12-31T23:59:58Z", "31.12.2025 23:59:58"},
      // Summer time of the zone's own rules, not a fixed offset.
      {"Europe/Berlin", "2025-07-01T10:00:00Z", "01.07.2025 12:00:00"},
      {"Europe/Berlin", "2025-01-01T10:00:00Z", "01.01.2025 11:00:00"},
  };
  for (const Row& row : rows) {
    // The C library keeps the zone it last read, so each change of TZ is followed by tzset()
    // before anything is formatted; otherwise a row could be checked under the previous row's
    // rules.
    env.set("TZ", row.zone);
    ::tzset();
    EXPECT_EQ(format_local_time(utc(row.utc)), row.shown) << row.zone;
  }
  // The zone is process-wide state. It is put back and read again here so that the last row's
  // Berlin rules don't carry over into later tests.
  env.set("TZ", std::nullopt);
  ::tzset();
}

class MainViewTest : public AppTest {
 protected:
  void SetUp() override { make(); }

  // Signed in to `cabinet`, on the settings tab in its cabinet mode.
  void open_cabinet(std::uint64_t cabinet = 42) {
    // The cabinet number has to be in the settings before sign_in receives them. The pass then
    // draws the settings tab, where the mode switch is clicked.
    config::Settings settings = ready_settings();
    settings.cabinet_id = cabinet;
    sign_in(settings);
    app_->tab = Tab::Settings;
    pass();
    click("Кабинет");
  }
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

  // A failure text replaces the badge form even though exchange is still off in the settings. It
  // must start exactly at the margin of 18, while the badge's text had to start beyond 34, so the
  // position tells the two forms apart.
  app_->apply(event::ExchangeFinished{common::fail("Нет связи с SQL Server")});
  pass();
  ASSERT_TRUE(drawn("Нет связи с SQL Server"));
  EXPECT_FLOAT_EQ(drawn("Нет связи с SQL Server")->min.x, 18.0f);
}

// Texts from the worker and the service wrap within the window at its
// smallest size instead of running past its edge.
TEST_F(MainViewTest, LongStatusAndNoticeWrapInsideTheWindow) {
  ImGui::GetIO().DisplaySize = {500.0f, 420.0f};
  sign_in();
  const std::string status =
      "Не удалось подключиться к SQL Server. Проверьте адрес, порт, имя пользователя и пароль, "
      "а также что сервер принимает подключения";
  // The prefix makes the notice differ from the status, so each of the two lookups below has its
  // own text to find.
  const std::string notice = "Уведомление: " + status;
  app_->apply(event::ExchangeFinished{common::fail(status)});
  app_->notice = notice;
  pass();
  for (const std::string& text : {status, notice}) {
    const DrawnWidget* widget = drawn(text);
    ASSERT_TRUE(widget) << text;
    EXPECT_LE(widget->max.x, 500.0f - 18.0f) << text;
    EXPECT_GE(widget->min.x, 18.0f) << text;
    // A single line is about one font size high, so a height above two font sizes can only come
    // from wrapping. The horizontal checks alone would also pass for a text that had been cut
    // short.
    EXPECT_GT(widget->max.y - widget->min.y, 2.0f * ImGui::GetFontSize()) << "wrapped: " << text;
  }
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
  // All rows share the one app made in SetUp, so each row sets the settings, the tab and the busy
  // flag again, including back to false; a value left from the row before would decide the result.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::Settings settings = ready_settings();
    // A zero warehouse is enough to make the connection incomplete: exchange and products are then
    // disabled, while settings stays enabled so the user can complete it.
    if (!row.ready) settings.warehouse_id = 0;
    sign_in(settings);
    app_->tab = row.tab;
    app_->screen<setup::SetupState>().busy = row.busy;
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
  // The zone is set before the first pass because the card's times are turned into local text
  // while drawing.
  env.set("TZ", "Europe/Moscow");
  ::tzset();
  sign_in();
  pass();
  EXPECT_TRUE(drawn("Остатки · обновлений пока нет"));
  EXPECT_TRUE(drawn("Розничные заказы · успешных проверок пока нет"));

  // Both times arrive in one history event. With Moscow at UTC+3, the sales check at 09:00 is
  // shown as 12:00, and the stock update moves into the next year.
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
  click("Обмен сейчас");
  EXPECT_EQ(queued(), 1u);
  // The pending flag is already set by the click, before any event reports that the exchange
  // started.
  EXPECT_TRUE(app_->screen<ExchangeScreen>().command_pending);
  ASSERT_TRUE(std::holds_alternative<worker::command::RunExchange>(*take_command()));
}

TEST_F(MainViewTest, TheSettingsSwitchSetsTheModeAndOnlyTheCabinetModeDrawsTheCard) {
  sign_in();
  app_->tab = Tab::Settings;
  pass();
  ASSERT_TRUE(drawn("Интеграция") && drawn("Кабинет"));
  for (const char* text : {"Интеграция", "Кабинет"}) {
    EXPECT_FLOAT_EQ(drawn(text)->max.x - drawn(text)->min.x, 120.0f) << text;
  }
  EXPECT_FLOAT_EQ(drawn("Кабинет")->min.y, drawn("Интеграция")->min.y) << "one row";
  EXPECT_FALSE(drawn("Выйти"));

  click("Кабинет");
  EXPECT_EQ(app_->screen<SettingsScreen>().mode, SettingsMode::Cabinet);
  ASSERT_TRUE(drawn("Кабинет Tarvik") && drawn("Выйти"));
  // The card must begin at least 8 pixels below the switch, so the two can't overlap.
  EXPECT_GE(drawn("Кабинет Tarvik")->min.y, drawn("Кабинет")->max.y + 8.0f);

  click("Интеграция");
  EXPECT_EQ(app_->screen<SettingsScreen>().mode, SettingsMode::Integration);
  EXPECT_FALSE(drawn("Кабинет Tarvik"));
  EXPECT_FALSE(drawn("Выйти"));
  EXPECT_EQ(queued(), 0u) << "switching sends nothing";
}

TEST_F(MainViewTest, TheCabinetCardShowsTheSignedInCabinetInDecimal) {
  struct Row {
    std::uint64_t cabinet;
    const char* shown;
  };
  // The last value is the largest 64-bit unsigned number; passing through a signed type would show
  // it as -1, and a narrower type would cut it.
  const Row rows[] = {
      {42, "Выполнен вход в кабинет №42"},
      {1000000, "Выполнен вход в кабинет №1000000"},  // no digit grouping
      {18446744073709551615u, "Выполнен вход в кабинет №18446744073709551615"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    open_cabinet(row.cabinet);
    ASSERT_TRUE(drawn(row.shown));
    // Title, the cabinet line, then the button, top to bottom.
    EXPECT_LT(drawn("Кабинет Tarvik")->max.y, drawn(row.shown)->min.y);
    EXPECT_LT(drawn(row.shown)->max.y, drawn("Выйти")->min.y);
  }
}

TEST_F(MainViewTest, SignOutIsQueuedOnceOrRefusedWithTheBusyNoticeWhenTheQueueIsFull) {
  open_cabinet();
  click("Выйти");
  // The count is checked before take_command removes the command, which also leaves the queue
  // empty for the four commands added below.
  ASSERT_EQ(queued(), 1u);
  EXPECT_TRUE(std::holds_alternative<worker::command::SignOut>(*take_command()));
  EXPECT_EQ(app_->notice, "");

  // Four commands already wait: the click is dropped and the notice says why.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(app_->send_command(worker::command::RetrySession{}));
  click("Выйти");
  EXPECT_EQ(queued(), 4u);
  // The notice was empty after the accepted sign-out, so this text can only come from the refused
  // click.
  EXPECT_EQ(app_->notice, busy_notice);
  pass();
  EXPECT_TRUE(drawn(busy_notice));
  // A count of four doesn't show which commands are waiting. Draining the queue proves that the
  // refused sign-out didn't take the place of an earlier command.
  while (auto command = take_command()) {
    EXPECT_FALSE(std::holds_alternative<worker::command::SignOut>(*command));
  }
}

}  // namespace
