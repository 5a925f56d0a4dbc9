#pragma once
// The small kit of widgets that every screen reuses. Texts handed to these
// widgets are drawn as text: never read as a format string, and never part
// of a widget's identifier unless the text is one of the window's own labels
// (buttons and fields name their identifier from their fixed label).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "desktop/styles.hpp"

namespace desktop {

inline constexpr std::size_t text_field_limit = 2048;  // characters

// Where a shared widget was drawn in the last pass, for the test build of
// the program; the shipped program records nothing.
struct DrawnWidget {
  std::string text;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
};
using WidgetRecord = std::vector<DrawnWidget>;
// Records the shared widgets of the current context into `record` (nothing: stop).
void record_widgets(WidgetRecord* record);
// Records the last drawn item under `text` (when recording).
void record_item(std::string_view text);

// A framed block: a fill, a border and rounded corners around what `content`
// draws, as wide as the space given, inner margins on each side.
struct FrameStyle {
  ImVec4 fill = palette::white;
  ImVec4 border = palette::border;
  float border_width = 1.0f;
  float rounding = 9.0f;
  ImVec2 margin{14.0f, 14.0f};
  float width = 0.0f;  // 0: the space given
};
void frame(const FrameStyle& style, const std::function<void()>& content);

// The card: white, 1-point border, margin 14, radius 9; the bold 17-point
// title, 5 points, then the content.
void card(std::string_view title, const std::function<void()>& content);
// The frame of the tab bar: margin 6, radius 12.
void tab_bar_frame(const std::function<void()>& content);
// The frame around one input row of the sign-in screens: white, a 1.5-point
// border, margins 14 left and right and 8 top and bottom, radius 13.
void input_frame(const std::function<void()>& row);

// A tab: bold 16 points, at least `width` x 42 points. True when clicked.
bool tab_button(std::string_view text, bool selected, float width);
// The main action of a screen: bold white text on the accent colour, at
// least 90 x 32 points. True when clicked.
bool primary_button(std::string_view text);
// A secondary action in the toolkit's default style. True when clicked.
bool plain_button(std::string_view text);

// Any text as a label, in the given face and colour (defaults: the text colour).
void label(std::string_view text);
void label(std::string_view text, Face face);
void label(std::string_view text, const ImVec4& colour, Face face = Face::regular);
void weak_label(std::string_view text);
void heading(std::string_view text);

// The label, then a single-line input as wide as the space given that holds
// at most 2,048 characters (a longer text keeps its first 2,048). True when changed.
bool text_field(std::string_view label, std::string& text, bool masked);
// The label, then a drag input of a whole number kept within [lower, upper].
// The signed form changes by 0.25 per point dragged; the 16-bit form takes
// the caller's speed. True when changed.
bool number_field(std::string_view label, std::int32_t& value, std::int32_t lower,
                  std::int32_t upper);
bool number_field(std::string_view label, std::uint16_t& value, std::uint16_t lower,
                  std::uint16_t upper, float speed);

// The number kept within the bounds (and the 16-bit range), as the fields keep it.
std::int32_t clamp_number(std::int64_t value, std::int32_t lower, std::int32_t upper);
std::uint16_t clamp_number(std::int64_t value, std::uint16_t lower, std::uint16_t upper);
// The first `limit` characters (UTF-8 code points) of the text.
void keep_characters(std::string& text, std::size_t limit);
// How many bytes the first `limit` characters of UTF-8 text take.
std::size_t prefix_bytes(std::string_view text, std::size_t limit);

}  // namespace desktop
