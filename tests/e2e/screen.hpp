#pragma once
// What a test reads off the test build's window and does to it: the shared
// widgets it drew (the file of TARVIK_TEST_WIDGETS), a screenshot taken with
// xwd, and real X input through xdotool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Widget {
  std::string text;
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool enabled = false;

  [[nodiscard]] int centre_x() const { return (x0 + x1) / 2; }
  [[nodiscard]] int centre_y() const { return (y0 + y1) / 2; }
};

// The widgets of the last drawn pass, in drawing order; empty while the file is missing.
std::vector<Widget> read_widgets(const std::filesystem::path& file);
// The first widget with exactly `text`.
std::optional<Widget> find_widget(const std::vector<Widget>& widgets, const std::string& text);

// A screenshot of one window, read from xwd's file format.
class Screenshot {
 public:
  // Takes it with "xwd -id WINDOW"; valid() is false when xwd failed or its
  // output is not a 24- or 32-bit TrueColor image.
  Screenshot(unsigned long window, const std::filesystem::path& file);

  [[nodiscard]] bool valid() const { return width_ > 0; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  // 0xRRGGBB of a pixel inside the image.
  [[nodiscard]] std::optional<std::uint32_t> pixel(int x, int y) const;

 private:
  std::string data_;
  int width_ = 0;
  int height_ = 0;
  std::size_t offset_ = 0;  // of the first pixel row
  std::uint32_t bytes_per_line_ = 0;
  std::uint32_t bytes_per_pixel_ = 0;
  bool msb_first_ = false;
  std::uint32_t masks_[3] = {};
};

// Moves the pointer over (x, y) of the window, then presses and releases button 1.
bool click(unsigned long window, int x, int y);
// Moves the pointer over (x, y) of the window.
bool move_pointer(unsigned long window, int x, int y);

}  // namespace e2e
