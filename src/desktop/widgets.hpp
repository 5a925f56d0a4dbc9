#pragma once
// The small kit of widgets that every screen reuses. Texts handed to these
// widgets are drawn as text: never read as a format string, and never part
// of a widget's identifier unless the text is one of the window's own labels
// (buttons and fields name their identifier from their fixed label).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/secret.hpp"
#include "desktop/styles.hpp"

namespace desktop {

inline constexpr std::size_t text_field_limit = 2048;  // characters
// Bytes a Secret edited in a field holds at least: 2,048 characters of up to 4 bytes.
inline constexpr std::size_t secret_field_capacity = 4 * text_field_limit;

// Where a shared widget was drawn in the last pass, for the test build of
// the program; the shipped program records nothing.
struct DrawnWidget {
  std::string text;
  // The names of the ID scopes it was drawn in and its text, joined by "/"
  // ("good-7/Связать"): two rows with one button label stay apart.
  std::string id;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
};
using WidgetRecord = std::vector<DrawnWidget>;

// Records the shared widgets of the current context into `record` while it
// lives (nothing: records nothing).
class WidgetRecording {
 public:
  explicit WidgetRecording(WidgetRecord* record);
  WidgetRecording(const WidgetRecording&) = delete;
  WidgetRecording& operator=(const WidgetRecording&) = delete;
  ~WidgetRecording();

  void push_scope(std::string name) { scopes_.push_back(std::move(name)); }
  void pop_scope() { scopes_.pop_back(); }
  void add(std::string_view text);
  void add(std::string_view text, const ImVec2& min, const ImVec2& max);

 private:
  WidgetRecord* record_;
  void* previous_;
  std::vector<std::string> scopes_;
};
// Records the last drawn item under `text` (when recording).
void record_item(std::string_view text);

// ---- Scopes: what one pushes is popped when it ends, on every path ----

// The widgets drawn inside take their IDs under `name` (or the number): a
// table with one button per row never mixes up its rows.
class IdScope {
 public:
  explicit IdScope(std::string_view name);
  explicit IdScope(std::int64_t number);
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
  ~IdScope();
};

// Faces, colours and style values for the widgets drawn while it lives.
class StyleScope {
 public:
  StyleScope() = default;
  StyleScope(const StyleScope&) = delete;
  StyleScope& operator=(const StyleScope&) = delete;
  ~StyleScope();

  StyleScope& face(Face face);
  StyleScope& colour(ImGuiCol slot, const ImVec4& value);
  // A float or an ImVec2, as the style value takes.
  template <typename Value>
  StyleScope& var(ImGuiStyleVar slot, const Value& value) {
    ImGui::PushStyleVar(slot, value);
    ++vars_;
    return *this;
  }

 private:
  int faces_ = 0;
  int colours_ = 0;
  int vars_ = 0;
};

// The widgets drawn while it lives are dimmed and cannot be used when `disabled`.
class DisabledScope {
 public:
  explicit DisabledScope(bool disabled) { ImGui::BeginDisabled(disabled); }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;
  ~DisabledScope() { ImGui::EndDisabled(); }
};

// What a text input edits: the std::string that holds the text (nothing: a
// fixed buffer such as a Secret's) and the most characters it keeps.
struct EditTarget {
  std::string* text = nullptr;
  std::size_t limit = text_field_limit;
};
// The resize and edit callback of every text input: `UserData` is the
// EditTarget (nothing: a fixed buffer of at most 2,048 characters); a text
// typed or pasted past the limit is cut there.
int edit_text(ImGuiInputTextCallbackData* data);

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
// The primary button's look, for a button of another shape.
void primary_look(StyleScope& style);
// A secondary action in the toolkit's default style: white, a 1-point
// border, at least 32 points high. True when clicked.
bool plain_button(std::string_view text);

// Any text as a label, in the given face and colour (defaults: the text colour).
void label(std::string_view text);
void label(std::string_view text, Face face);
void label(std::string_view text, const ImVec4& colour, Face face = Face::regular);
void weak_label(std::string_view text);
void heading(std::string_view text);

// Whether a text input takes the keyboard focus in this pass: once, when it
// or the first field of its screen appears. From that pass on it is the
// edited field, its text selected as Tab leaves it, and what is typed next
// goes into it.
enum class Focus { keep, take };
// Called right before the text input drawn with `id`: it takes the focus in
// this pass when `focus` says so.
void take_focus(Focus focus, const char* id);
// Called right after it: brings it into view when it took the focus.
void show_focused(Focus focus);

// ---- Layout ----

// Vertical space of `points`.
void space(float points);
// Moves the cursor so that an item `width` wide is centred in `area`.
void centre(float width, float area);
// The width of `text` in the current face.
float text_width(std::string_view text);
// A turning arc of `radius` in the accent colour.
void spinner(float radius);

// The look of a wide button.
struct ButtonLook {
  Face face;
  ImVec4 text;
  ImVec4 fill;
  ImVec4 hovered;
  float border = 0.0f;
  float height = 48.0f;
};
// A button as wide as the frame's content and `look.height` points high, radius 12.
bool wide_button(std::string_view text, const ButtonLook& look);
// A text in the accent colour that acts as a link, underlined under the pointer.
bool link(std::string_view text);

// The label, then a single-line input as wide as the space given that holds
// at most 2,048 characters (a longer text keeps its first 2,048). True when changed.
bool text_field(std::string_view label, std::string& text, bool masked,
                Focus focus = Focus::keep);
// A field of several lines, `height` points high, for at most `limit`
// characters; `hint` is shown while it is empty. True when changed.
bool text_area(std::string_view id, std::string& text, std::size_t limit, float height,
               std::string_view hint = {}, Focus focus = Focus::keep);
// The label, then a single-line input as wide as the space given for at
// most `limit` characters. True when changed.
bool limited_field(std::string_view label, std::string& text, std::size_t limit,
                   Focus focus = Focus::keep);

// The same for a password, always masked, edited in place in the Secret with
// no undo record; a Secret of smaller capacity is first moved into one of
// secret_field_capacity.
bool text_field(std::string_view label, common::Secret& text);
// The label, then a drag input of a whole number kept within [lower, upper].
// The signed form changes by 0.25 per point dragged; the 16-bit form takes
// the caller's speed. True when changed.
bool number_field(std::string_view label, std::int32_t& value, std::int32_t lower,
                  std::int32_t upper);
bool number_field(std::string_view label, std::uint16_t& value, std::uint16_t lower,
                  std::uint16_t upper, float speed);

// A check box with `text` beside it. True when clicked.
bool check_box(std::string_view text, bool& value);
// A drop-down list as wide as the space given: closed it shows `shown`, open
// every item in order, the `current` one marked. `id` names it in the window
// and in the widget record (its items are recorded under their texts). The
// index chosen in this pass, if any.
std::optional<std::size_t> combo(std::string_view id, std::string_view shown,
                                 std::span<const std::string> items,
                                 std::optional<std::size_t> current);
// A header that opens and closes the section drawn below it while `open`
// says so; a click flips `open`. True while the section is open.
bool section(std::string_view text, bool& open);

// The number kept within the bounds (and the 16-bit range), as the fields keep it.
std::int32_t clamp_number(std::int64_t value, std::int32_t lower, std::int32_t upper);
std::uint16_t clamp_number(std::int64_t value, std::uint16_t lower, std::uint16_t upper);
// The first `limit` characters (UTF-8 code points) of the text.
void keep_characters(std::string& text, std::size_t limit);
// How many bytes the first `limit` characters of UTF-8 text take.
std::size_t prefix_bytes(std::string_view text, std::size_t limit);

}  // namespace desktop
