#pragma once
// How the window's points meet GTK's logical pixels and the screen's device
// pixels. The window logic lays everything out in points; GTK places widgets
// in logical pixels, of which the screen's text resolution (Xft.dpi, with
// GDK_DPI_SCALE) gives resolution / 96 per point; the window's scale factor
// (GDK_SCALE) gives the device pixels per logical pixel. Text is rasterised
// and the frame drawn in device pixels.

namespace platform {

inline constexpr double standard_resolution = 96.0;  // dots per inch of one pixel per point

struct DisplayScale {
  float logical = 1.0f;  // logical pixels per point
  int device = 1;        // device pixels per logical pixel

  // Device pixels per point: ImGui's framebuffer scale.
  [[nodiscard]] float framebuffer() const { return logical * static_cast<float>(device); }
  // The pixel size a face of `points` is rasterised at.
  [[nodiscard]] float font_pixels(float points) const { return points * framebuffer(); }
  bool operator==(const DisplayScale&) const = default;
};

// From the window's scale factor and GTK's text resolution in dots per inch
// (not positive when none is set: 96). A factor below 1 counts as 1.
DisplayScale display_scale(int scale_factor, double resolution);

}  // namespace platform
