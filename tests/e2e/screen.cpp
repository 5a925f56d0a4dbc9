/*
 * Turns what a window shows into values a test can compare, and moves the real pointer over it.
 * Widgets come from a text file with one widget per line, parsed afresh on each call. A screenshot
 * is taken by running xwd into a file; the constructor checks the header and keeps the raw bytes
 * with their layout, and pixel() decodes single pixels from them on demand. Pointer input runs
 * xdotool through shell_output and recognises success by a word echoed after it.
 */
#include "e2e/screen.hpp"

#include <bit>
#include <sstream>

#include "e2e/session_bus.hpp"
#include "support/test_support.hpp"

namespace e2e {

namespace {

// xwd writes its header as big-endian 32-bit fields.
std::uint32_t field(const std::string& data, std::size_t index) {
  // The caller must have checked that `data` reaches past this field. The cast to unsigned char
  // matters where char is signed: a byte such as 0xFF would otherwise widen to all ones and spoil
  // the higher bytes. Bytes 00 00 02 80 give 640.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(data[index * 4 + i]);
  }
  return value;
}

// The header's fields by their index in the file.
enum Field : std::size_t {
  header_size = 0,
  file_version = 1,
  pixmap_format = 2,
  pixmap_width = 4,
  pixmap_height = 5,
  byte_order = 7,
  bits_per_pixel = 11,
  bytes_per_line = 12,
  visual_class = 13,
  red_mask = 14,
  green_mask = 15,
  blue_mask = 16,
  ncolors = 19,
  // Counts the header's 32-bit fields, so a complete header takes at least 25 * 4 = 100 bytes.
  field_count = 25,
};

constexpr std::uint32_t z_pixmap = 2;
constexpr std::uint32_t true_color = 4;
constexpr std::size_t colour_entry_bytes = 12;

// Moves the masked bits down to bit 0 and scales them to 0..255. With mask 0xF800 a field value of
// 16 has a top of 31 and gives 16 * 255 / 31 = 131; an 8-bit mask leaves the value as it is. A
// zero mask has to leave early, as it would shift by 32 and divide by zero.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const auto value = (pixel & mask) >> std::countr_zero(mask);
  const auto top = mask >> std::countr_zero(mask);
  return value * 255 / top;
}

}  // namespace

std::vector<Widget> read_widgets(const std::filesystem::path& file) {
  std::vector<Widget> widgets;
  std::istringstream lines(testing_support::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Widget widget;
    int enabled = 0;
    // A line that does not begin with five integers is skipped, so it yields no half-filled
    // widget.
    if (!(fields >> widget.x0 >> widget.y0 >> widget.x1 >> widget.y1 >> enabled)) continue;
    fields.get();  // the one space before the text
    std::getline(fields, widget.text);
    widget.enabled = enabled == 1;
    widgets.push_back(std::move(widget));
  }
  return widgets;
}

std::optional<Widget> find_widget(const std::vector<Widget>& widgets, const std::string& text) {
  for (const auto& widget : widgets) {
    if (widget.text == text) return widget;
  }
  return std::nullopt;
}

Screenshot::Screenshot(unsigned long window, const std::filesystem::path& file) {
  shell_output("xwd -silent -id " + std::to_string(window) + " -out '" + file.string() +
               "' 2>/dev/null");
  data_ = testing_support::read_file(file);
  // The size test must stay first, because field() does not check its index. Each early return
  // leaves width_ at 0, which makes valid() false and pixel() empty.
  if (data_.size() < field_count * 4 || field(data_, file_version) != 7 ||
      field(data_, pixmap_format) != z_pixmap || field(data_, visual_class) != true_color) {
    return;
  }
  const std::uint32_t bits = field(data_, bits_per_pixel);
  if (bits != 24 && bits != 32) return;
  bytes_per_pixel_ = bits / 8;
  bytes_per_line_ = field(data_, bytes_per_line);
  msb_first_ = field(data_, byte_order) == 1;
  masks_[0] = field(data_, red_mask);
  masks_[1] = field(data_, green_mask);
  masks_[2] = field(data_, blue_mask);
  // The pixel rows follow the header and the colour table: a header of 107 bytes with 256 colours
  // puts the first row at 107 + 256 * 12 = 3179.
  offset_ = field(data_, header_size) + field(data_, ncolors) * colour_entry_bytes;
  const auto width = static_cast<int>(field(data_, pixmap_width));
  const auto height = static_cast<int>(field(data_, pixmap_height));
  // The rows must fit into the file and the pixels into a row. The size is stored after this
  // check, so the bounds test in pixel() also keeps its reads inside data_.
  if (offset_ + std::size_t{bytes_per_line_} * static_cast<std::size_t>(height) > data_.size() ||
      std::size_t{bytes_per_pixel_} * static_cast<std::size_t>(width) > bytes_per_line_) {
    return;
  }
  width_ = width;
  height_ = height;
}

std::optional<std::uint32_t> Screenshot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
  const std::size_t at = offset_ + static_cast<std::size_t>(y) * bytes_per_line_ +
                         static_cast<std::size_t>(x) * bytes_per_pixel_;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < bytes_per_pixel_; ++i) {
    const auto byte = static_cast<unsigned char>(data_[at + i]);
    // The bytes 56 34 12 00 with the low byte first, and 00 12 34 56 with the high byte first,
    // both give 0x123456.
    value = msb_first_ ? (value << 8) | byte : value | (std::uint32_t{byte} << (8 * i));
  }
  return channel(value, masks_[0]) << 16 | channel(value, masks_[1]) << 8 |
         channel(value, masks_[2]);
}

// shell_output returns no exit status, so "&& echo moved" turns success into text that can be
// compared.
bool move_pointer(unsigned long window, int x, int y) {
  return shell_output("xdotool mousemove --window " + std::to_string(window) + " " +
                      std::to_string(x) + " " + std::to_string(y) + " && echo moved") ==
         "moved\n";
}

bool click(unsigned long window, int x, int y) {
  // The pause lets a pass see the pointer over the widget before the press.
  return shell_output("xdotool mousemove --window " + std::to_string(window) + " " +
                      std::to_string(x) + " " + std::to_string(y) +
                      " sleep 0.3 click 1 && echo clicked") == "clicked\n";
}

}  // namespace e2e
