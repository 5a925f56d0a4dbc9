/*
 * Keeps the exchange tab's state in step with the worker's events and draws the tab from it.
 * Drawing only reads the state and returns what was clicked; exchange_tab then turns a click into
 * a try-send.
 */
#include "desktop/exchange_tab.hpp"

#include <ctime>

#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

// `running` is left alone: a cycle under way outlasts a session event, and only ExchangeFinished
// ends it.
void ExchangeScreen::reset() {
  history = {};
  command_pending = false;
}

void ExchangeScreen::apply_event(event::History event) { history = std::move(event.history); }

void ExchangeScreen::apply_event(const event::ExchangeStarted&) {
  running = true;
  command_pending = false;
}

void ExchangeScreen::apply_event(const event::ExchangeFinished& event) {
  running = false;
  // After a success the flag stays, since a command queued during this cycle still waits for its
  // own ExchangeStarted.
  if (!event.summary) command_pending = false;
}

ExchangeActions draw_exchange_tab(const ExchangeScreen& screen) {
  ExchangeActions actions;
  label("Ambrova Warehouse Pro", Face::title);
  space(8.0f);
  card("Последний успешный обмен", [&] { exchange_card(screen.history); });
  space(8.0f);
  // Covers the button from the queued command to the end of the cycle.
  DisabledScope off(screen.running || screen.command_pending);
  actions.run_exchange = primary_button("Обмен сейчас");
  return actions;
}

void exchange_tab(App& app) {
  const ExchangeActions actions = draw_exchange_tab(app.screen<ExchangeScreen>());
  // A full queue shows nothing: the button stays as it was.
  if (actions.run_exchange) app.send_run_exchange();
}

void exchange_card(const exchange::History& history) {
  if (history.last_stock_update) {
    label(fmt::format("Остатки · {} товаров · {}", history.last_stock_update->products,
                      format_local_time(history.last_stock_update->time)));
  } else {
    label("Остатки · обновлений пока нет");
  }
  if (history.last_sales_check) {
    label(fmt::format("Розничные заказы · {}", format_local_time(*history.last_sales_check)));
  } else {
    label("Розничные заказы · успешных проверок пока нет");
  }
}

std::string format_local_time(common::SystemTime utc) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(utc));
  std::tm local{};
  // The system's zone rules (TZ, else /etc/localtime).
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  // The format gives 19 characters for a four-digit year, as in "05.03.2024 14:07:09", so 32
  // leaves room for the terminator.
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return {text, length};
}

}  // namespace desktop
