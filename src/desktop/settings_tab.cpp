#include "desktop/settings_tab.hpp"

#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

SettingsActions draw_settings_tab(const SettingsScreen& screen, std::uint64_t cabinet) {
  SettingsActions actions;
  actions.mode = settings_mode_switch(screen.mode);
  space(8.0f);
  // The pass of the click already shows the mode clicked.
  if (actions.mode.value_or(screen.mode) == SettingsMode::Cabinet) {
    actions.sign_out = cabinet_card("Кабинет Tarvik", cabinet);
  }
  return actions;
}

void settings_tab(App& app) {
  if (!app.signed_in_cabinet) return;
  SettingsScreen& screen = app.screen<SettingsScreen>();
  const SettingsActions actions = draw_settings_tab(screen, *app.signed_in_cabinet);
  if (actions.mode) screen.mode = *actions.mode;
  // A full queue leaves the notice to send_command.
  if (actions.sign_out) app.send_command(worker::command::SignOut{});
}

std::optional<SettingsMode> settings_mode_switch(SettingsMode mode) {
  constexpr float width = 120.0f;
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

}  // namespace desktop
