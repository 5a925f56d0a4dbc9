// The window's faces in the ImGui font atlas.

#include <imgui.h>

#include "platform/shell.hpp"

namespace platform {

namespace {

// Latin, Cyrillic, and the punctuation the texts use: «» · × (Latin-1),
// dashes, … and ‹ › (General Punctuation), ₽, №.
constexpr ImWchar glyph_ranges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010, 0x203A,
                                    0x20BD, 0x20BD, 0x2116, 0x2116, 0};

}  // namespace

bool has_glyph(char32_t c) {
  for (const ImWchar* range = glyph_ranges; range[0] != 0; range += 2) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  return false;
}

common::Status add_fonts(const std::vector<FontFace>& faces, float pixels_per_point) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  // Rasterised at the device's pixels; ImGui measures and lays out in points.
  io.FontGlobalScale = 1.0f / pixels_per_point;
  for (const FontFace& face : faces) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    // ImGui reads the face in place; it never writes to it.
    void* data = const_cast<unsigned char*>(face.ttf.data());
    if (face.ttf.empty() ||
        io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(face.ttf.size()),
                                       face.size * pixels_per_point, &config,
                                       glyph_ranges) == nullptr) {
      return common::fail("Не удалось открыть окно: шрифт не загружен");
    }
  }
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr) return common::fail("Не удалось открыть окно: шрифт не загружен");
  return {};
}

}  // namespace platform
