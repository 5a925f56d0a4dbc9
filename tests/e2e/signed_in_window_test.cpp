// The test build of the program signed in against the fakes, under the X
// server of DISPLAY: a saved session in a real Secret Service, settings of a
// complete connection with exchange enabled, the fake Tarvik service reached
// over HTTPS with its test CA and the fake SQL Server; driven with real X
// input and read back from the widget file, a screenshot and the fakes' logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "fakes/sales_tables.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"
// Last: it brings Xlib, whose macros (Status) the project's headers use as names.
#include "e2e/signed_in_fixture.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* exchange_button = "Обмен сейчас";
constexpr const char* clean_status = "Проверка завершена · Продажи: 0 · Документы резервов: 0";
constexpr const char* sales_line = "Розничные заказы · ";
// The worker's cycle of the test build in the test that waits for a tick.
constexpr auto cycle = 20s;

class SignedInWindowTest : public e2e::SignedInTest {
 protected:
  void arrange() override { tables_.add_object(7); }

  void write_settings() {
    const config::Settings settings = testing_support::SettingsBuilder(connection()).enabled();
    ASSERT_TRUE(config::save_json(config::settings_path(data_folder_), settings));
  }

  // What the program finds after a sign-in: the session and the SQL password
  // in the keyring, and the settings of a complete connection with exchange
  // enabled.
  void save_sign_in() {
    ASSERT_NO_FATAL_FAILURE(sign_in("secret"));
    write_settings();
  }

  // The lines of the exchange card below its title.
  std::vector<std::string> card_lines() const {
    std::vector<std::string> lines;
    bool inside = false;
    for (const auto& widget : widgets()) {
      if (widget.text == exchange_button) break;
      if (inside) lines.push_back(widget.text);
      if (widget.text == "Последний успешный обмен") inside = true;
    }
    return lines;
  }

  bool window_viewable(const e2e::Program& program) {
    auto window = x11_->window_of(program.pid());
    return window && window->viewable;
  }

  fakes::SalesTables tables_{*server_};
};

TEST_F(SignedInWindowTest, ClickExchangesThenTheTrayKeepsTheMinuteCycleUntilQuit) {
  ASSERT_NO_FATAL_FAILURE(save_sign_in());
  e2e::Watcher watcher(folder_ / "watcher.log");
  ASSERT_TRUE(watcher.ready());
  const auto started = std::chrono::steady_clock::now();
  auto program = start_program({"TARVIK_TEST_CYCLE=" + std::to_string(cycle.count())});

  // Signed in: the first tick's exchange ends with a clean status and the button enabled.
  ASSERT_TRUE(e2e::eventually([&] {
    auto shown = widgets();
    auto button = e2e::find_widget(shown, exchange_button);
    return button && button->enabled && e2e::find_widget(shown, clean_status);
  }, 20s)) << testing_support::read_file(widgets_file());
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_FALSE(service_.requests("GET", "/sb07/api/knowledge/getApplicationData").empty());
  const auto shown = widgets();
  const auto heading = e2e::find_widget(shown, "Tarvik.Connector");
  const auto status = e2e::find_widget(shown, clean_status);
  const auto tabs = {e2e::find_widget(shown, "Обмен"), e2e::find_widget(shown, "Товары"),
                     e2e::find_widget(shown, "Настройки")};
  ASSERT_TRUE(heading && status);
  // The header, then the status line, then the tab bar with its three enabled tabs in a row.
  EXPECT_LT(heading->y1, status->y0);
  for (const auto& tab : tabs) {
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->enabled) << tab->text;
    EXPECT_LT(status->y1, tab->y0);
    EXPECT_EQ(tab->y0, tabs.begin()->value().y0);
  }
  // With a tray there is no tray-less label.
  EXPECT_FALSE(e2e::find_widget(shown, "Системный лоток недоступен в этом сеансе"));
  const auto button = *e2e::find_widget(shown, exchange_button);
  const auto before = card_lines();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].rfind(sales_line, 0), 0u) << before[1];

  // The screenshot: the root frame's fill and the primary button's fill, away from its text.
  auto window = x11_->window_of(program->pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(e2e::move_pointer(window->id, 1, 1));  // no hover colour on the button
  // A loaded machine may show the window before a whole frame reaches the screen.
  std::optional<e2e::Screenshot> taken;
  e2e::eventually(
      [&] {
        taken.emplace(window->id, folder_ / "window.xwd");
        if (!taken->valid()) return false;
        const auto panel = taken->pixel(5, 5).value_or(0u);
        return panel != 0u && taken->pixel(button.x0 + 2, button.centre_y()).value_or(panel) != panel;
      },
      10s);
  ASSERT_TRUE(taken);
  const e2e::Screenshot& shot = *taken;
  ASSERT_TRUE(shot.valid());
  EXPECT_EQ(shot.width(), 710);
  EXPECT_EQ(shot.pixel(5, 5), 0xF2F7FCu);
  EXPECT_EQ(shot.pixel(button.x0 + 2, button.centre_y()), 0x00A7E7u);
  EXPECT_EQ(shot.pixel(button.x1 - 2, button.y0 + 2), 0x00A7E7u);

  // The card's time is shown to the second: the click's exchange comes a second later.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(e2e::click(window->id, button.centre_x(), button.centre_y()));
  EXPECT_TRUE(e2e::eventually([&] { return exchanges() == 2; }, 15s)) << exchanges();
  EXPECT_TRUE(e2e::eventually([&] {
    const auto lines = card_lines();
    return lines.size() == 2 && lines[1] != before[1] && lines[1].rfind(sales_line, 0) == 0;
  }, 10s)) << testing_support::read_file(widgets_file());

  // With a tray a close hides the window; the minute cycle goes on.
  x11_->request_close(window->id);
  EXPECT_TRUE(e2e::eventually([&] { return !window_viewable(*program); }, 5s));
  EXPECT_TRUE(program->running());
  // The next tick is due one period after the worker started.
  EXPECT_TRUE(e2e::eventually([&] { return exchanges() == 3; }, cycle + 15s)) << exchanges();
  EXPECT_GE(std::chrono::steady_clock::now() - started, cycle - 1s);
  EXPECT_FALSE(window_viewable(*program));
  EXPECT_TRUE(program->running());

  // The tray's "Выход" ends the program and frees the lock.
  ASSERT_TRUE(e2e::click_menu_item(e2e::registered_item(folder_ / "watcher.log"), "Выход"));
  auto outcome = program->wait_for(10s);
  ASSERT_TRUE(outcome) << "the tray's quit did not end the program";
  EXPECT_EQ(outcome->status, 0);
  EXPECT_EQ(outcome->err, "");
  EXPECT_TRUE(e2e::lock_is_free(data_folder_ / "instance.lock"));
  EXPECT_EQ(exchanges(), 3u);
}

// The frame after a click shows its new state at once, not at the pass the
// next second brings: 100 ms after "Кабинет" is clicked, "Интеграция" is
// drawn unselected.
TEST_F(SignedInWindowTest, AClickedSettingsModeIsDrawnAtOnce) {
  ASSERT_NO_FATAL_FAILURE(save_sign_in());
  auto program = start_program();
  // The first exchange is over: no worker event brings a pass of its own.
  ASSERT_TRUE(e2e::eventually([&] { return e2e::find_widget(widgets(), clean_status).has_value(); },
                              20s))
      << testing_support::read_file(widgets_file());
  auto window = x11_->window_of(program->pid());
  ASSERT_TRUE(window);
  const auto settings = e2e::find_widget(widgets(), "Настройки");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(e2e::click(window->id, settings->centre_x(), settings->centre_y()));
  ASSERT_TRUE(e2e::eventually([&] { return e2e::find_widget(widgets(), "Кабинет").has_value(); },
                              5s));
  const auto shown = widgets();
  const auto integration = *e2e::find_widget(shown, "Интеграция");
  const auto cabinet = *e2e::find_widget(shown, "Кабинет");
  std::this_thread::sleep_for(1500ms);  // the passes of the first click are over

  ASSERT_TRUE(e2e::click(window->id, cabinet.centre_x(), cabinet.centre_y()));
  std::this_thread::sleep_for(100ms);
  const e2e::Screenshot shot(window->id, folder_ / "window.xwd");
  ASSERT_TRUE(shot.valid());
  // Left of each button's text: its fill (the pointer stays over "Кабинет").
  EXPECT_EQ(shot.pixel(integration.x0 + 4, integration.centre_y()), 0xFFFFFFu);
  EXPECT_EQ(shot.pixel(cabinet.x0 + 4, cabinet.centre_y()), 0xE8F8FFu);

  close_and_await_exit(*program, window->id);
}

}  // namespace
