#pragma once
// The exchange tab: the card with the last successful exchange and the
// "Обмен сейчас" button, and the exchange state the window keeps for it
// (also read by the tray's exchange item).

#include <string>

#include "common/clock.hpp"
#include "exchange/state.hpp"
#include "messages/events.hpp"

namespace desktop {

class App;

struct ExchangeScreen {
  exchange::History history;
  bool running = false;          // between ExchangeStarted and ExchangeFinished
  bool command_pending = false;  // a RunExchange was queued and has not started yet

  // What a session event clears: the history and the pending command.
  void reset();
  void apply_event(event::History event);
  void apply_event(const event::ExchangeStarted& event);
  // An error also ends a pending command: a failed cycle can end without starting.
  void apply_event(const event::ExchangeFinished& event);
};

// What the user asked for in this pass.
struct ExchangeActions {
  bool run_exchange = false;
};
ExchangeActions draw_exchange_tab(const ExchangeScreen& screen);
// Draws the tab and try-sends what it was asked for.
void exchange_tab(App& app);

// The card's two lines: the last stock update and the last sales check.
void exchange_card(const exchange::History& history);

// "%d.%m.%Y %H:%M:%S" in the computer's time zone.
std::string format_local_time(common::SystemTime utc);

}  // namespace desktop
