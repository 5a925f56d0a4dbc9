#pragma once
// The connection setup wizard (the Setup tab): step 1 collects the SQL
// Server connection and has the worker check it; step 2 chooses the
// accounting object and the rouble currency and closes with the settings
// tab's rules form, whose save stores everything. The state is
// setup::SetupState; the fields edit the App's edited settings in place and
// the SQL password in the state's Secret.

#include "config/config.hpp"
#include "desktop/settings_tab.hpp"
#include "exchange/exchange.hpp"
#include "setup/state.hpp"

namespace desktop {

class App;

// What the wizard was asked for in this pass.
struct SetupActions {
  bool leave = false;  // "К настройкам интеграции"
  bool check = false;  // "Проверить и продолжить"
  bool back = false;   // "Назад"
  RulesActions rules;  // the rules form of step 2
};

// The tab: its top button, then the step the state is at.
SetupActions draw_setup_tab(setup::SetupState& state, config::Settings& edited,
                            const std::optional<exchange::Destinations>& cabinet_data);
// Draws the tab and applies what it was asked for.
void setup_tab(App& app);

// Step 1 inside its card: while busy only the spinner; true when
// "Проверить и продолжить" was pressed.
bool database_step(setup::SetupState& state, config::Settings& edited);
// The fields of the connection and the check button; true when pressed.
bool connection_form(setup::SetupState& state, config::Settings& edited);
// Step 2 inside its card: the accounting object and the currency.
void object_step(setup::SetupState& state, config::Settings& edited);
void object_form(const setup::SetupState& state, config::Settings& edited);

// Whether a field of "Дополнительные параметры SQL" holds a value of its own.
bool advanced_set(const config::Settings& edited);

}  // namespace desktop
