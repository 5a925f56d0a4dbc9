#pragma once
// The window's one light look: the palette, the faces and the visuals that
// every screen draws with. Installed once, when the window is created.

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "platform/shell.hpp"

namespace desktop {

// Fully opaque #RRGGBB.
inline ImVec4 rgb(std::uint32_t value) {
  return {static_cast<float>((value >> 16) & 0xFF) / 255.0f,
          static_cast<float>((value >> 8) & 0xFF) / 255.0f,
          static_cast<float>(value & 0xFF) / 255.0f, 1.0f};
}

namespace palette {
inline const ImVec4 panel = rgb(0xF2F7FC);
inline const ImVec4 text = rgb(0x1E2B40);
inline const ImVec4 weak = rgb(0x697B91);
inline const ImVec4 accent = rgb(0x00A7E7);
inline const ImVec4 alarm = rgb(0xBE3644);
inline const ImVec4 border = rgb(0xDEE7F1);
inline const ImVec4 white = rgb(0xFFFFFF);
inline const ImVec4 selected_tab_text = rgb(0x006994);
inline const ImVec4 selected_tab_fill = rgb(0xE8F8FF);
inline const ImVec4 badge_fill = rgb(0xFEEEEE);
}  // namespace palette

// The faces of the window, in the order `window_fonts` gives them.
enum class Face {
  regular,
  heading,
  bold,
  tab,
  card_title,
  title,
  small,          // regular 14: the warning row
  input,          // regular 18: the sign-in inputs
  sign_in_button, // bold 18: "Войти"
  sign_in_title,  // bold 29: "Авторизация"
  panel_title,    // bold 18: "Поддержка Tarvik"
  form_title,     // bold 21: "Новый вопрос"
};

// The embedded DejaVu faces at their sizes; the first is the default.
std::vector<platform::FontFace> window_fonts();
// The face in the current context's atlas (built from `window_fonts`).
ImFont* font(Face face);

// The toolkit's light visuals with the palette's text, weak text, selection,
// panel and inactive widget colours.
void install_visuals(ImGuiStyle& style);

}  // namespace desktop
