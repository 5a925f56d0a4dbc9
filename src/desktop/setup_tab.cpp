/*
 * Draws the two-step connection wizard and applies its clicks. setup_tab draws first and collects
 * the actions, then leaves, sends the database check, steps back or passes the rules actions to
 * the settings tab's code. The fields write into the App's edited settings and the wizard's state
 * while they are drawn, so a list drawn above a field can fill it in the same pass. `busy` marks a
 * request under way: it replaces the current step's form with a spinner and disables leaving.
 */
#include "desktop/setup_tab.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr std::int32_t id_upper = std::numeric_limits<std::int32_t>::max();

// The found ports: their text and, with two or more, the list to pick one.
void found_ports(const setup::SetupState& state, config::Settings& edited) {
  if (state.ports.empty()) {
    weak_label("Для удалённого SQL Server укажите его адрес и порт.");
    return;
  }
  label("Найдены локальные порты. Подтвердите подключение к SQL Server.");
  // A single port gets the text without a list.
  if (state.ports.size() < 2) return;
  std::vector<std::string> names;
  for (const std::uint16_t port : state.ports) names.push_back(std::to_string(port));
  const auto current = std::ranges::find(state.ports, edited.sql_port);
  // The closed list shows the port being edited even when it was not found. With ports 1433 and
  // 50123 found and 1500 typed, it reads "1500" and no row is marked.
  const auto picked =
      combo("detected-ports", std::to_string(edited.sql_port), names,
            current == state.ports.end()
                ? std::nullopt
                : std::optional<std::size_t>(current - state.ports.begin()));
  if (picked) {
    edited.sql_port = state.ports[*picked];
    // The ports were found on this machine, so picking one also replaces a remote host typed
    // earlier.
    edited.sql_host = "localhost";
  }
}

void found_databases(const setup::SetupState& state, config::Settings& edited) {
  if (state.databases.empty()) return;
  label("Найдены базы Ambrova");
  // The names are compared exactly; a typed name that differs from a found one still shows in the
  // closed list, with no row marked.
  const auto current = std::ranges::find(state.databases, edited.sql_db);
  const auto picked =
      combo("detected-databases", edited.sql_db.empty() ? "Выберите базу" : edited.sql_db,
            state.databases,
            current == state.databases.end()
                ? std::nullopt
                : std::optional<std::size_t>(current - state.databases.begin()));
  if (picked) edited.sql_db = state.databases[*picked];
}

void advanced_fields(setup::SetupState& state, config::Settings& edited) {
  // Decided once, while the flag is still unset: the section starts open if it holds a value of
  // its own. Later edits do not decide it again, so clearing a field does not fold the section
  // under the user.
  if (!state.advanced_open) state.advanced_open = advanced_set(edited);
  if (!section("Дополнительные параметры SQL", *state.advanced_open)) return;
  text_field("Файл CA для SQL TLS", edited.sql_ca_file, false);
  // The limits are UTC-12 and UTC+14 in minutes: -12 * 60 = -720 and 14 * 60 = 840. UTC+3 is
  // entered as 180.
  number_field("Часовой пояс точки (минут от UTC)", edited.sql_utc_offset_minutes, -720, 840);
  text_field("Постоянный код точки (по умолчанию назначается автоматически)", edited.source_code,
             false);
}

}  // namespace

bool advanced_set(const config::Settings& edited) {
  // Compared with default-constructed settings, so a changed default in the config needs no change
  // here.
  const config::Settings defaults;
  return edited.sql_ca_file != defaults.sql_ca_file ||
         edited.sql_utc_offset_minutes != defaults.sql_utc_offset_minutes ||
         edited.source_code != defaults.source_code;
}

bool connection_form(setup::SetupState& state, config::Settings& edited) {
  found_ports(state, edited);
  // The server's name takes the focus once, when the step appears.
  const Focus focus = state.focus_pending && !state.busy ? Focus::take : Focus::keep;
  state.focus_pending = false;
  text_field("Имя сервера SQL для TLS", edited.sql_host, false, focus);
  number_field("TCP-порт", edited.sql_port, 1, std::numeric_limits<std::uint16_t>::max(), 1.0f);
  found_databases(state, edited);
  text_field("Имя базы (пусто — найти автоматически)", edited.sql_db, false);
  text_field("Пользователь SQL с правами SELECT", edited.sql_user, false);
  text_field("Пароль SQL", state.password);
  advanced_fields(state, edited);
  space(8.0f);
  return primary_button("Проверить и продолжить");
}

bool database_step(setup::SetupState& state, config::Settings& edited) {
  // Returning before connection_form leaves a pending focus request unspent until the form is
  // drawn again.
  if (state.busy) {
    spinner(9.0f);
    ImGui::SameLine();
    label("Проверяем подключение…");
    return false;
  }
  return connection_form(state, edited);
}

void object_form(const setup::SetupState& state, config::Settings& edited) {
  label("Объект Ambrova");
  std::vector<std::string> labels;
  std::optional<std::size_t> current;
  for (const setup::AccountingObject& object : state.objects) {
    if (!current && object.id == edited.source_object) current = labels.size();
    labels.push_back(object.label);
  }
  // The view of the current label is taken after the loop, because adding labels may move the
  // strings. `source_object` changes on a pick alone, so a saved object absent from the list is
  // kept while the list reads "Выберите объект".
  const auto picked = combo("accounting-object",
                            current ? std::string_view(labels[*current]) : "Выберите объект",
                            labels, current);
  if (picked) edited.source_object = state.objects[*picked].id;
  // `export_sales` is switched in the rules form, which is drawn after this card, so the currency
  // field follows the switch one pass later.
  if (edited.export_sales) {
    number_field("ID валюты RUB в Ambrova", edited.currency_id, 0, id_upper);
  }
}

void object_step(setup::SetupState& state, config::Settings& edited) {
  // The object list takes no keyboard focus of its own: the request is spent.
  state.focus_pending = false;
  object_form(state, edited);
}

SetupActions draw_setup_tab(setup::SetupState& state, config::Settings& edited,
                            const std::optional<exchange::Destinations>& cabinet_data) {
  SetupActions actions;
  {
    // The braces end the scope before the step is drawn; without them the step's widgets would
    // fall under it too.
    const DisabledScope off(state.busy);
    actions.leave = plain_button("К настройкам интеграции");
  }
  space(8.0f);
  if (state.step == setup::Step::database) {
    card("1 из 2 · Подключение к базе",
         [&] { actions.check = database_step(state, edited); });
    space(8.0f);
  } else if (state.busy) {
    saving_note();
  } else {
    card("2 из 2 · Организация и склад", [&] { object_step(state, edited); });
    space(8.0f);
    // The false is not shown anywhere: in the wizard the form leaves out the start-at-login
    // switch.
    actions.rules = exchange_settings(RulesPlace::wizard, edited, cabinet_data, false);
    space(8.0f);
    actions.back = plain_button("Назад");
  }
  return actions;
}

void setup_tab(App& app) {
  auto& state = app.screen<setup::SetupState>();
  const SetupActions actions = draw_setup_tab(state, app.edited, app.cabinet_data);
  if (actions.leave) {
    // The edits go with the wizard.
    app.select_tab(Tab::Settings);
    return;
  }
  if (actions.check) {
    // An older error goes away before the new check, even if the check cannot be queued.
    app.notice.clear();
    // A full queue leaves the step as it is, silently.
    state.busy = app.command_queue().try_send(
        worker::command::CheckDatabase{state.password.clone(), app.edited});
  }
  if (actions.back) {
    // Step 2 spends the focus request, so it is set again for the server name to take the focus in
    // the next pass. The edited settings are left as they are.
    state.step = setup::Step::database;
    state.focus_pending = true;
  }
  apply_rules_actions(app, actions.rules, RulesPlace::wizard);
}

}  // namespace desktop
