#pragma once
// The window's screens, each named once here. A screen is a file pair with
// its state in a struct that has `reset()` (what a session event clears)
// and `apply_event` for the worker's answers to it (one that may return a
// follow-up request), and a draw function that returns what the user asked
// for. The App holds one of each and resets them all at once.

#include <tuple>

#include "desktop/exchange_tab.hpp"
#include "desktop/settings_tab.hpp"
#include "desktop/sign_in_view.hpp"
#include "desktop/support_panel.hpp"
#include "product_panel/panel.hpp"
#include "setup/state.hpp"

namespace desktop {

class Screens {
 public:
  template <typename Screen>
  Screen& get() {
    return std::get<Screen>(screens_);
  }
  template <typename Screen>
  const Screen& get() const {
    return std::get<Screen>(screens_);
  }
  // Every screen's reset, for a session event.
  void reset() {
    std::apply([](auto&... screen) { (screen.reset(), ...); }, screens_);
  }

 private:
  std::tuple<SignInScreen, ExchangeScreen, SettingsScreen, setup::SetupState,
             product_panel::ProductPanel, SupportPanel>
      screens_;
};

}  // namespace desktop
