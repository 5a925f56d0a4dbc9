#pragma once
// The two logos built into the program, decoded into textures.

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace desktop {

// The sizes the screens draw the logos at, in points; the images hold twice
// as many pixels each way, so that they stay sharp on a screen of two pixels
// per point. The Ambrova logo's height follows from its aspect.
inline constexpr float tarvik_logo_width = 260.0f;
inline constexpr float tarvik_logo_height = 81.0f;
inline constexpr float ambrova_logo_width = 170.0f;

// The embedded PNG images (assets/make_logos.py draws them).
std::span<const unsigned char> tarvik_logo_png();
std::span<const unsigned char> ambrova_logo_png();

// PNG bytes as 8-bit RGBA pixels (not premultiplied); "Не удалось загрузить
// изображение" when the bytes are not a PNG image that decodes.
common::Result<platform::RgbaImage> decode_png(std::span<const unsigned char> png);

// Decodes the PNG and loads it as the texture `name` (linear filtering).
common::Result<platform::Texture> load_logo(platform::Shell& shell, std::string_view name,
                                            std::span<const unsigned char> png);

}  // namespace desktop
