/*
 * Turns PNG logos embedded in the program into textures for the window. The two accessors give the
 * embedded bytes as spans, decode_png unpacks such bytes into RGBA rows without padding, and
 * load_logo hands the result to the shell under a name. Decoding failures of every kind end in the
 * same message, and load_logo passes it on without calling the shell.
 */
#include "desktop/logo.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/glib_owner.hpp"

// Each `_end` symbol marks the address just past the last byte, so only its address is used; the
// pair gives the span its length.
extern "C" const unsigned char tarvik_embed_tarvik_logo[];
extern "C" const unsigned char tarvik_embed_tarvik_logo_end[];
extern "C" const unsigned char tarvik_embed_ambrova_logo[];
extern "C" const unsigned char tarvik_embed_ambrova_logo_end[];

namespace desktop {

namespace {

constexpr std::string_view image_failure = "Не удалось загрузить изображение";

using Loader = platform::ObjectOwner<GdkPixbufLoader>;

// Pixels of any pixbuf as RGBA rows without padding.
platform::RgbaImage rgba_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  platform::RgbaImage image{width, height, {}};
  image.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded: 5 RGB pixels take 15 bytes while the stride may be 16. Stepping by width
    // times channels would skew the image.
    const guchar* row = source + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      image.pixels.insert(image.pixels.end(), {pixel[0], pixel[1], pixel[2]});
      // Without an alpha channel the pixel is made opaque.
      image.pixels.push_back(channels == 4 ? pixel[3] : 0xFF);
    }
  }
  return image;
}

}  // namespace

std::span<const unsigned char> tarvik_logo_png() {
  return {tarvik_embed_tarvik_logo, tarvik_embed_tarvik_logo_end};
}

std::span<const unsigned char> ambrova_logo_png() {
  return {tarvik_embed_ambrova_logo, tarvik_embed_ambrova_logo_end};
}

common::Result<platform::RgbaImage> decode_png(std::span<const unsigned char> png) {
  GError* error = nullptr;
  Loader loader(gdk_pixbuf_loader_new_with_type("png", &error));
  if (!loader) {
    g_clear_error(&error);
    return common::fail(std::string(image_failure));
  }
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) != 0;
  // A loader must be closed before it is released, even after a failed write. In that case `error`
  // is already set and must not be set twice, so the close gets no place for its own.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != 0;
  g_clear_error(&error);
  // The pixbuf belongs to the loader and isn't released here; rgba_of copies its pixels while the
  // loader still lives.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // rgba_of reads one byte per channel in RGB order, so other layouts are refused before it runs.
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return common::fail(std::string(image_failure));
  }
  auto image = rgba_of(pixbuf);
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return common::fail(std::string(image_failure));
  }
  return image;
}

common::Result<platform::Texture> load_logo(platform::Shell& shell, std::string_view name,
                                            std::span<const unsigned char> png) {
  auto image = decode_png(png);
  if (!image) return std::unexpected(image.error());
  return shell.load_texture(name, *image);
}

}  // namespace desktop
