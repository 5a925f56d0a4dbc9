#pragma once
// The settings tab: the switch between its two modes and, in the cabinet
// mode, the signed-in cabinet with "Выйти".

#include <cstdint>
#include <optional>
#include <string_view>

namespace desktop {

class App;

enum class SettingsMode { Integration, Cabinet };

struct SettingsScreen {
  SettingsMode mode = SettingsMode::Integration;

  // A session event starts the tab in its integration mode.
  void reset() { mode = SettingsMode::Integration; }
};

// What the user asked for in this pass.
struct SettingsActions {
  std::optional<SettingsMode> mode;  // a mode button was clicked
  bool sign_out = false;
};
// The tab for the signed-in `cabinet`.
SettingsActions draw_settings_tab(const SettingsScreen& screen, std::uint64_t cabinet);
// Draws the tab and applies what it was asked for.
void settings_tab(App& app);

// "Интеграция" and "Кабинет", 120 points each; the mode clicked, if any.
std::optional<SettingsMode> settings_mode_switch(SettingsMode mode);
// The card `title`: the signed-in cabinet and "Выйти"; true when "Выйти" was clicked.
bool cabinet_card(std::string_view title, std::uint64_t cabinet);

}  // namespace desktop
