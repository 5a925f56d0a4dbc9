#pragma once
// The settings tab: the switch between its two modes; in the integration
// mode the warehouse system (the card that offers it, or the card of the
// connected one), the Tarvik organization and warehouse, the exchange rules
// and their save; in the cabinet mode the signed-in cabinet with "Выйти".
// The rules form and its save button also close the setup wizard.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/config.hpp"
#include "exchange/exchange.hpp"
#include "platform/shell.hpp"

namespace desktop {

class App;

enum class SettingsMode { Integration, Cabinet };

struct SettingsScreen {
  SettingsMode mode = SettingsMode::Integration;

  // A session event starts the tab in its integration mode.
  void reset() { mode = SettingsMode::Integration; }
};

// Where the rules form is drawn: the settings tab, or the wizard's last step
// (no start-at-login switch, the save button reads "Сохранить подключение").
enum class RulesPlace { settings, wizard };

// What the rules form and its save button were asked for in this pass.
struct RulesActions {
  bool refresh = false;                // "Обновить список организаций и складов"
  bool save = false;                   // the save button
  std::optional<bool> start_at_login;  // the switch was clicked to this
};

// What the user asked for in this pass.
struct SettingsActions {
  std::optional<SettingsMode> mode;  // a mode button was clicked
  bool sign_out = false;
  bool connect = false;            // "Подключить"
  bool change_connection = false;  // "Изменить подключение"
  RulesActions rules;
};

// What the tab draws besides its own state; the edited settings are edited in place.
struct SettingsView {
  std::uint64_t cabinet = 0;  // the signed-in cabinet
  bool connection_ready = false;
  config::Settings& edited;
  const std::optional<exchange::Destinations>& cabinet_data;
  bool start_at_login = false;
  const platform::Texture& ambrova_logo;
};
SettingsActions draw_settings_tab(const SettingsScreen& screen, const SettingsView& view);
// Draws the tab and applies what it was asked for.
void settings_tab(App& app);

// "Интеграция" and "Кабинет", 120 points each; the mode clicked, if any.
std::optional<SettingsMode> settings_mode_switch(SettingsMode mode);
// The card `title`: the signed-in cabinet and "Выйти"; true when "Выйти" was clicked.
bool cabinet_card(std::string_view title, std::uint64_t cabinet);
// The card of the connected system; true when "Изменить подключение" was clicked.
bool connected_system_card(std::string_view title);
// The card that offers the system with its logo; true when "Подключить" was clicked.
bool choose_system_card(std::string_view title, const platform::Texture& logo);

// The card "Склад и правила обмена" with the rules form, then the save
// button, enabled only with cabinet data.
RulesActions exchange_settings(RulesPlace place, config::Settings& edited,
                               const std::optional<exchange::Destinations>& cabinet_data,
                               bool start_at_login);
// The rules bound to the edited settings; the reserve fields only while FBS
// orders are imported (their values stay while hidden).
RulesActions exchange_rules_form(RulesPlace place, config::Settings& edited,
                                 const std::optional<exchange::Destinations>& cabinet_data,
                                 bool start_at_login);
// "Сохранить" or "Сохранить подключение"; true when clicked.
bool save_settings_button(RulesPlace place, bool enabled);
// Applies the form's actions: the refresh and the save through the App's
// senders (the wizard's save through its own), the start-at-login switch
// through the autostart entry at once (an error flips it back and is the notice).
void apply_rules_actions(App& app, const RulesActions& actions, RulesPlace place);

// The label, then a list of the choices as wide as the space given,
// disabled when there is none; a choice sets `chosen` to its id. True when changed.
bool choice_combo(std::string_view label, std::uint64_t& chosen,
                  std::span<const exchange::Destination> choices);
// What the closed list shows: the name of the first choice with the chosen
// id, else "Нет доступных вариантов" (no choices), "Выбранный вариант
// недоступен" (an id the choices lack) or "Выберите из списка" (id 0).
std::string_view choice_text(std::uint64_t chosen, std::span<const exchange::Destination> choices);

// A spinner and "Сохраняем подключение…".
void saving_note();

}  // namespace desktop
