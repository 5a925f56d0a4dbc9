/*
 * Draws the settings tab and turns its clicks into App changes and worker commands. settings_tab
 * gathers a view of the App, draw_settings_tab draws from it and returns the clicks as actions,
 * and these are applied after the drawing, so a click does not change the tab halfway through a
 * pass. The rule fields work differently: they write straight into the edited settings, which go
 * to the worker as a copy when a save is asked for. The rules form and apply_rules_actions take a
 * RulesPlace because the setup wizard shares them.
 */
#include "desktop/settings_tab.hpp"

#include <limits>

#include <fmt/format.h>

#include "config/autostart.hpp"
#include "desktop/app.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr std::int32_t id_upper = std::numeric_limits<std::int32_t>::max();

// The integration mode: the system's card, then the rules when it is connected.
void integration_mode(const SettingsView& view, SettingsActions& actions) {
  // Readiness comes from the product panel, not from the edited settings, so editing a rule does
  // not swap the cards. Without a connection `actions.rules` keeps its defaults, and
  // apply_rules_actions then has nothing to do.
  if (view.connection_ready) {
    actions.change_connection = connected_system_card("Ambrova Warehouse Pro");
    space(8.0f);
    actions.rules = exchange_settings(RulesPlace::settings, view.edited, view.cabinet_data,
                                      view.start_at_login);
    return;
  }
  weak_label("Выберите локальную систему учёта.");
  space(8.0f);
  actions.connect = choose_system_card("Ambrova Warehouse Pro", view.ambrova_logo);
  space(8.0f);
}

// Either button that opens the wizard: at its first step with the saved
// connection filled in; only "Подключить" also starts the port search.
void enter_setup(App& app, bool search_ports) {
  // Unsaved rule edits are dropped here: the wizard and the rules form share `app.edited`, and the
  // wizard must start from what was last saved.
  app.edited = app.saved;
  app.screen<setup::SetupState>().reset();
  app.tab = Tab::Setup;
  app.notice.clear();
  // A full queue opens the wizard without the search, and silently.
  if (search_ports) app.send_detect_ports();
}

// The command carries its own clone of the password and a copy of the settings, so typing after
// the click does not alter a save already queued. The password is read from the wizard's state in
// both places, also when the settings tab saves.
void save(App& app, RulesPlace place) {
  worker::command::SaveSettings command{app.screen<setup::SetupState>().password.clone(),
                                        app.edited};
  if (place == RulesPlace::wizard) {
    app.send_setup_save(std::move(command));
  } else {
    app.send_command(std::move(command));
  }
}

}  // namespace

SettingsActions draw_settings_tab(const SettingsScreen& screen, const SettingsView& view) {
  SettingsActions actions;
  actions.mode = settings_mode_switch(screen.mode);
  space(8.0f);
  // The pass of the click already shows the mode clicked.
  if (actions.mode.value_or(screen.mode) == SettingsMode::Cabinet) {
    actions.sign_out = cabinet_card("Кабинет Tarvik", view.cabinet);
  } else {
    integration_mode(view, actions);
  }
  return actions;
}

void settings_tab(App& app) {
  if (!app.signed_in_cabinet) return;
  SettingsScreen& screen = app.screen<SettingsScreen>();
  // The view mostly refers to the App's members instead of copying them. Its being const does not
  // stop the form from writing through the `edited` reference. The cabinet is dereferenced here,
  // which the check above makes valid.
  const SettingsView view{.cabinet = *app.signed_in_cabinet,
                          .connection_ready =
                              app.screen<product_panel::ProductPanel>().connection_ready,
                          .edited = app.edited,
                          .cabinet_data = app.cabinet_data,
                          .start_at_login = app.start_at_login,
                          .ambrova_logo = app.ambrova_logo};
  const SettingsActions actions = draw_settings_tab(screen, view);
  if (actions.mode) screen.mode = *actions.mode;
  // A full queue leaves the notice to send_command.
  if (actions.sign_out) app.send_command(worker::command::SignOut{});
  // `connect` also serves as the search flag: "Подключить" passes true, while "Изменить
  // подключение" alone passes false and opens the wizard without a port search.
  if (actions.connect || actions.change_connection) enter_setup(app, actions.connect);
  apply_rules_actions(app, actions.rules, RulesPlace::settings);
}

std::optional<SettingsMode> settings_mode_switch(SettingsMode mode) {
  constexpr float width = 120.0f;
  // A click on the mode already shown is returned as well; storing it again changes nothing.
  std::optional<SettingsMode> clicked;
  if (tab_button("Интеграция", mode == SettingsMode::Integration, width)) {
    clicked = SettingsMode::Integration;
  }
  ImGui::SameLine();
  if (tab_button("Кабинет", mode == SettingsMode::Cabinet, width)) clicked = SettingsMode::Cabinet;
  return clicked;
}

bool cabinet_card(std::string_view title, std::uint64_t cabinet) {
  bool sign_out = false;
  card(title, [&] {
    label(fmt::format("Выполнен вход в кабинет №{}", cabinet));
    sign_out = plain_button("Выйти");
  });
  return sign_out;
}

bool connected_system_card(std::string_view title) {
  bool change = false;
  card(title, [&] {
    weak_label("Подключённая система учёта");
    change = plain_button("Изменить подключение");
  });
  return change;
}

bool choose_system_card(std::string_view title, const platform::Texture& logo) {
  bool connect = false;
  card(title, [&] {
    // The width is the divisor of the aspect ratio below, so a zero must not get past this test. A
    // 340 by 80 logo is drawn 170 wide and 170 * 80 / 340 = 40 high.
    if (logo.id != nullptr && logo.width > 0) {
      constexpr float width = 170.0f;
      ImGui::Image(logo.id, {width, width * static_cast<float>(logo.height) / logo.width});
    }
    label("Каталог товаров, розничные продажи и складские остатки");
    connect = primary_button("Подключить");
  });
  return connect;
}

RulesActions exchange_settings(RulesPlace place, config::Settings& edited,
                               const std::optional<exchange::Destinations>& cabinet_data,
                               bool start_at_login) {
  RulesActions actions;
  card("Склад и правила обмена",
       [&] { actions = exchange_rules_form(place, edited, cabinet_data, start_at_login); });
  space(8.0f);
  actions.save = save_settings_button(place, cabinet_data.has_value());
  return actions;
}

RulesActions exchange_rules_form(RulesPlace place, config::Settings& edited,
                                 const std::optional<exchange::Destinations>& cabinet_data,
                                 bool start_at_login) {
  RulesActions actions;
  // Until cabinet data has arrived both lists are left out, but the refresh button below stays, so
  // the data can still be asked for.
  if (cabinet_data) {
    choice_combo("Организация", edited.organization_id, cabinet_data->organizations);
    choice_combo("Собственный склад", edited.warehouse_id, cabinet_data->warehouses);
  }
  actions.refresh = plain_button("Обновить список организаций и складов");
  check_box("Передавать новые розничные продажи", edited.export_sales);
  check_box("Передавать изменения остатков", edited.export_stock);
  check_box("Загружать FBS-заказы и готовить документы резерва", edited.import_marketplace);
  // Tested after its check box was drawn, so the reserve fields appear or go in the same pass as
  // the click.
  if (edited.import_marketplace) {
    weak_label("Документы сохраняются для проверки перед импортом через Kordex.");
    number_field("ID контрагента резерва", edited.reserve_partner_id, 0, id_upper);
    number_field("ID пользователя Ambrova", edited.reserve_user_id, 0, id_upper);
  }
  check_box("Выполнять обмен каждую минуту", edited.enabled);
  if (place == RulesPlace::settings) {
    // Drawn from a copy: the flag changes only when the entry was written or removed.
    bool shown = start_at_login;
    if (check_box("Запускать при входе в систему", shown)) actions.start_at_login = shown;
  }
  return actions;
}

bool save_settings_button(RulesPlace place, bool enabled) {
  // The scope must be a named object: it lasts until the function returns and so covers the button
  // drawn in the return statement.
  const DisabledScope off(!enabled);
  return primary_button(place == RulesPlace::wizard ? "Сохранить подключение" : "Сохранить");
}

void apply_rules_actions(App& app, const RulesActions& actions, RulesPlace place) {
  if (actions.refresh) app.send_command(worker::command::RefreshCabinet{});
  if (actions.start_at_login) {
    // The entry is changed first and the flag follows on success, so after an error the next pass
    // draws the switch in its old position.
    if (auto changed = config::set_autostart(*actions.start_at_login); changed) {
      app.start_at_login = *actions.start_at_login;
    } else {
      app.notice = changed.error().message;
    }
  }
  if (actions.save) save(app, place);
}

// Returns a view into the matching choice or into a literal, so the choices must outlive the
// result.
std::string_view choice_text(std::uint64_t chosen, std::span<const exchange::Destination> choices) {
  for (const exchange::Destination& choice : choices) {
    if (choice.id == chosen) return choice.name;
  }
  if (choices.empty()) return "Нет доступных вариантов";
  return chosen != 0 ? "Выбранный вариант недоступен" : "Выберите из списка";
}

bool choice_combo(std::string_view label_text, std::uint64_t& chosen,
                  std::span<const exchange::Destination> choices) {
  label(label_text);
  std::vector<std::string> names;
  std::optional<std::size_t> current;
  for (const exchange::Destination& choice : choices) {
    // The first match wins, as in choice_text, so the marked row agrees with the closed list. With
    // ids 5, 7, 7 and 7 chosen, row 1 is marked.
    if (!current && choice.id == chosen) current = names.size();
    names.push_back(choice.name);
  }
  const DisabledScope off(choices.empty());
  const auto picked = combo(label_text, choice_text(chosen, choices), names, current);
  // Rows and choices share their order, so the picked row indexes the choices directly. Picking a
  // row whose id is already chosen, such as row 2 in the example above, counts as no change.
  if (!picked || choices[*picked].id == chosen) return false;
  chosen = choices[*picked].id;
  return true;
}

void saving_note() {
  spinner(9.0f);
  ImGui::SameLine();
  label("Сохраняем подключение…");
}

}  // namespace desktop
