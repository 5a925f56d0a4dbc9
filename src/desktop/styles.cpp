/*
 * Hands the window its fonts, finds the one for a Face, and puts the palette into the toolkit's
 * style. An entry's position in `window_fonts` is the whole link between a Face and its font,
 * because `font` casts the Face to an index into the atlas.
 */
#include "desktop/styles.hpp"

extern "C" const unsigned char tarvik_embed_window_font[];
extern "C" const unsigned char tarvik_embed_window_font_end[];
extern "C" const unsigned char tarvik_embed_window_font_bold[];
extern "C" const unsigned char tarvik_embed_window_font_bold_end[];

namespace desktop {

namespace {

// The length comes from the distance between the two symbols, so no size is kept apart from the
// data.
std::span<const unsigned char> regular_ttf() {
  return {tarvik_embed_window_font, tarvik_embed_window_font_end};
}
std::span<const unsigned char> bold_ttf() {
  return {tarvik_embed_window_font_bold, tarvik_embed_window_font_bold_end};
}

}  // namespace

// Position matters: Face::input has the value 7, so entry 7, regular at 18, is its font. Adding or
// moving a face means changing both lists alike.
std::vector<platform::FontFace> window_fonts() {
  // In the order of Face.
  return {{regular_ttf(), 15.0f}, {regular_ttf(), 20.0f}, {bold_ttf(), 15.0f},
          {bold_ttf(), 16.0f},    {bold_ttf(), 17.0f},    {bold_ttf(), 20.0f},
          {regular_ttf(), 14.0f}, {regular_ttf(), 18.0f}, {bold_ttf(), 18.0f},
          {bold_ttf(), 29.0f},    {bold_ttf(), 18.0f},    {bold_ttf(), 21.0f}};
}

ImFont* font(Face face) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const auto index = static_cast<int>(face);
  // A context without the window's faces draws with its default one.
  if (index >= atlas->Fonts.Size) return ImGui::GetFont();
  return atlas->Fonts[index];
}

void install_visuals(ImGuiStyle& style) {
  // This writes the whole colour table, so it has to come before the palette's entries or it would
  // overwrite them.
  ImGui::StyleColorsLight(&style);
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = palette::text;
  colours[ImGuiCol_TextDisabled] = palette::weak;
  colours[ImGuiCol_TextSelectedBg] = palette::accent;
  colours[ImGuiCol_WindowBg] = palette::panel;
  colours[ImGuiCol_ChildBg] = palette::panel;
  colours[ImGuiCol_FrameBg] = palette::white;
  colours[ImGuiCol_Border] = palette::border;
  // Buttons have the inactive widgets' look: white with the border.
  colours[ImGuiCol_Button] = palette::white;
  colours[ImGuiCol_ButtonHovered] = palette::panel;
  colours[ImGuiCol_ButtonActive] = palette::selected_tab_fill;
  style.FrameBorderSize = 1.0f;
}

}  // namespace desktop
