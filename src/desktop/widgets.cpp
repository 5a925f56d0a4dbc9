// The shared widgets. Every text goes through TextUnformatted or a label
// the window owns, so a text from outside can never act as a format.

#include "desktop/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/text.hpp"

namespace desktop {

std::size_t prefix_bytes(std::string_view text, std::size_t limit) {
  // The qualified name is needed: an unqualified call would find this function itself and recurse
  // without end.
  return common::prefix_bytes(text, limit);
}

namespace {

// The current recording sits in the ImGui context's UserData, or null when nothing records. The
// cast holds as long as nothing else stores another type there.
WidgetRecording* recording() { return static_cast<WidgetRecording*>(ImGui::GetIO().UserData); }

}  // namespace

// The old UserData is kept and put back at the end, so nested recordings must end in reverse
// order, under the same ImGui context. A null record publishes null, which also pauses an
// enclosing recording, and so add never meets a null record_ through recording().
WidgetRecording::WidgetRecording(WidgetRecord* record)
    : record_(record), previous_(ImGui::GetIO().UserData) {
  ImGui::GetIO().UserData = record_ != nullptr ? this : nullptr;
}

WidgetRecording::~WidgetRecording() { ImGui::GetIO().UserData = previous_; }

void WidgetRecording::add(std::string_view text) {
  // Takes the rectangle of the last item submitted, so it must run right after the widget and
  // before any other item.
  add(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void WidgetRecording::add(std::string_view text, const ImVec2& min, const ImVec2& max) {
  std::string id;
  // Scopes are joined from the outermost inwards: the second row "North" of a combo named "shop"
  // gets "shop/1/North".
  for (const std::string& scope : scopes_) id += scope + "/";
  id += text;
  // Read from the last item, even when the caller gives the rectangle.
  const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
  record_->push_back({std::string(text), std::move(id), min, max, enabled});
}

void record_item(std::string_view text) {
  if (WidgetRecording* record = recording()) record->add(text);
}

// Pushes the name to ImGui's ID stack and to the recording, and the destructor undoes both. A
// recording must therefore start and end outside the scopes: one begun inside would be asked to
// pop a name it was not given.
IdScope::IdScope(std::string_view name) {
  ImGui::PushID(name.data(), name.data() + name.size());
  if (WidgetRecording* record = recording()) record->push_scope(std::string(name));
}

// The number is hashed as its decimal text, so IdScope(7) and IdScope("7") give the same IDs. The
// temporary string lives until the delegated constructor returns.
IdScope::IdScope(std::int64_t number) : IdScope(std::string_view(std::to_string(number))) {}

IdScope::~IdScope() {
  if (WidgetRecording* record = recording()) record->pop_scope();
  ImGui::PopID();
}

// The counters say how much each method pushed, so exactly that is popped. Variables, colours and
// fonts have separate stacks, so the order between the three kinds does not matter; PopFont takes
// no count, hence the loop.
StyleScope::~StyleScope() {
  ImGui::PopStyleVar(vars_);
  ImGui::PopStyleColor(colours_);
  for (; faces_ > 0; --faces_) ImGui::PopFont();
}

StyleScope& StyleScope::face(Face face) {
  ImGui::PushFont(font(face));
  ++faces_;
  return *this;
}

StyleScope& StyleScope::colour(ImGuiCol slot, const ImVec4& value) {
  ImGui::PushStyleColor(slot, value);
  ++colours_;
  return *this;
}

// ImGui calls this from inside the input call. A resize event lets a std::string grow with the
// text; an edit event enforces the character limit. Without a target no string is resized and the
// default limit applies.
int edit_text(ImGuiInputTextCallbackData* data) {
  const auto* target = static_cast<const EditTarget*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize && target != nullptr &&
      target->text != nullptr) {
    // BufTextLen leaves out the terminator, for which std::string keeps its own room. The resize
    // may move the storage, so Buf must be pointed at it again before ImGui writes on.
    target->text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = target->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // Typing and pasting both end here: cut what lies past the limit.
    const auto length = static_cast<std::size_t>(data->BufTextLen);
    const std::size_t limit = target != nullptr ? target->limit : text_field_limit;
    // The limit counts characters but DeleteChars takes bytes. With limit 3, "añoz" is 5 bytes
    // long and its first three characters take 4, so 1 byte is deleted from offset 4.
    const std::size_t keep = prefix_bytes({data->Buf, length}, limit);
    if (keep < length) data->DeleteChars(static_cast<int>(keep), static_cast<int>(length - keep));
  }
  return 0;
}

namespace {

constexpr float button_height = 32.0f;  // primary and plain buttons, at least

// The text with the frame padding around it, and at least `least`.
ImVec2 least_size(std::string_view text, const ImVec2& least) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // Measured in the current font, so a button's face must be pushed before this is called.
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  return {std::max(least.x, size.x + 2.0f * padding.x), std::max(least.y, size.y + 2.0f * padding.y)};
}

// The copy supplies the terminator a string_view may lack. The label is also the button's ID, so
// equal texts in one window need an IdScope around each.
bool button_in(std::string_view text, const ImVec2& size) {
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str(), size);
  record_item(text);
  return clicked;
}

// The width left on the current line: up to the window's edge, or inside an
// enclosing frame up to that frame's inner edge (where it wraps its text).
float space_left() {
  const float to_edge = ImGui::GetContentRegionAvail().x;
  // The wrap position and GetCursorPosX are both relative to the window, so their difference is a
  // width. With the wrap at 300 and the cursor at 120, 180 is left even if the window's edge is
  // 400 away. A cursor past the wrap gives a negative result, which both callers raise to a
  // minimum.
  const float wrap_at = ImGui::GetCurrentWindowRead()->DC.TextWrapPos;
  if (wrap_at <= 0.0f) return to_edge;
  return std::min(to_edge, wrap_at - ImGui::GetCursorPosX());
}

// Where a label wraps: the enclosing frame's inner edge, else the window's
// (never left of the cursor, so a label always shows its first word).
float wrap_position() {
  const float at = ImGui::GetCursorPosX();
  return at + std::max(1.0f, space_left());
}

}  // namespace

void frame(const FrameStyle& style, const std::function<void()>& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float given = style.width > 0.0f ? style.width : space_left();
  // At least both side margins, so the inner width below cannot turn negative.
  const float width = std::max(given, 2.0f * style.margin.x);
  // The content is drawn first (channel 1) so that its height is known for
  // the fill and border drawn behind it (channel 0).
  ImDrawListSplitter splitter;
  // A splitter of its own for each frame lets frames nest; the draw list's built-in channels
  // cannot be split twice.
  splitter.Split(draw, 2);
  splitter.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos({start.x + style.margin.x, start.y + style.margin.y});
  ImGui::BeginGroup();
  // The inner width reaches the content in two ways: fields take it through CalcItemWidth, labels
  // and nested frames through the wrap position that space_left reads. A frame 400 wide with
  // margins of 14 leaves 372.
  ImGui::PushItemWidth(width - 2.0f * style.margin.x);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2.0f * style.margin.x);
  content();
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so its lower edge is the content's. The right
  // edge comes from the width chosen above, however wide the content grew.
  const ImVec2 end{start.x + width, ImGui::GetItemRectMax().y + style.margin.y};
  splitter.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(start, end, ImGui::GetColorU32(style.fill), style.rounding);
  if (style.border_width > 0.0f) {
    draw->AddRect(start, end, ImGui::GetColorU32(style.border), style.rounding, 0,
                  style.border_width);
  }
  // Merging puts channel 0 before channel 1, so the fill lands under the content.
  splitter.Merge(draw);
  // The cursor goes back to the corner and one Dummy claims the whole block, so what follows
  // starts below the bottom margin: content 100 high with margins of 14 reserves 128.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy({width, end.y - start.y});
}

void card(std::string_view title, const std::function<void()>& content) {
  frame({}, [&] {
    label(title, Face::card_title);
    ImGui::Dummy({0.0f, 5.0f - ImGui::GetStyle().ItemSpacing.y});
    content();
  });
}

void tab_bar_frame(const std::function<void()>& content) {
  frame({.rounding = 12.0f, .margin = {6.0f, 6.0f}}, content);
}

void input_frame(const std::function<void()>& row) {
  frame({.border_width = 1.5f, .rounding = 13.0f, .margin = {14.0f, 8.0f}}, row);
}

bool tab_button(std::string_view text, bool selected, float width) {
  StyleScope style;
  style.face(Face::tab)
      .colour(ImGuiCol_Text, selected ? palette::selected_tab_text : palette::text)
      .colour(ImGuiCol_Button, selected ? palette::selected_tab_fill : palette::white)
      .colour(ImGuiCol_ButtonHovered, palette::selected_tab_fill)
      .colour(ImGuiCol_ButtonActive, palette::selected_tab_fill)
      .var(ImGuiStyleVar_FrameRounding, 9.0f)
      .var(ImGuiStyleVar_FrameBorderSize, 0.0f);
  // Measured after the tab face is pushed, as text_width uses the current font. If 100 is asked
  // for and the text takes 96 with padding of 8 a side, the tab becomes 112 wide.
  const float least = text_width(text) + 2.0f * ImGui::GetStyle().FramePadding.x;
  return button_in(text, {std::max(width, least), 42.0f});
}

// Pushes onto the caller's scope, so the look lasts until that scope ends, not until this returns.
void primary_look(StyleScope& style) {
  style.face(Face::bold)
      .colour(ImGuiCol_Text, palette::white)
      .colour(ImGuiCol_Button, palette::accent)
      .colour(ImGuiCol_ButtonHovered, rgb(0x0096D0))
      .colour(ImGuiCol_ButtonActive, rgb(0x0085B9))
      .var(ImGuiStyleVar_FrameBorderSize, 0.0f);
}

bool primary_button(std::string_view text) {
  StyleScope style;
  // Must come before least_size, which would otherwise measure the text in the wrong face.
  primary_look(style);
  return button_in(text, least_size(text, {90.0f, button_height}));
}

bool plain_button(std::string_view text) {
  // The visuals give buttons the inactive look: white, the 1-point border.
  return button_in(text, least_size(text, {0.0f, button_height}));
}

void label(std::string_view text) { label(text, palette::text, Face::regular); }

void label(std::string_view text, Face face) { label(text, palette::text, face); }

// The other label forms all end here.
void label(std::string_view text, const ImVec4& colour, Face face) {
  StyleScope style;
  style.face(face).colour(ImGuiCol_Text, colour);
  // Wrapped within the space given: at an enclosing frame's inner edge, else at the window's.
  ImGui::PushTextWrapPos(wrap_position());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // PopTextWrapPos submits no item, so the last item is still the text.
  record_item(text);
}

void weak_label(std::string_view text) { label(text, palette::weak); }

void heading(std::string_view text) { label(text, Face::heading); }

namespace {

// The label, then a single-line input of the text, kept to `limit` characters.
bool labelled_input(std::string_view label_text, std::string& text, std::size_t limit,
                    ImGuiInputTextFlags flags, Focus focus) {
  label(label_text);
  // Cuts a text that came in too long by other means than typing. This cut alone is not reported
  // as a change.
  keep_characters(text, limit);
  // ImGui hides what follows "##" but hashes it, so the label gives the ID without being drawn
  // twice.
  const std::string id = "##" + std::string(label_text);
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  // Lives on the stack, which is enough because the callback runs within the InputText call.
  EditTarget target{&text, limit};
  flags |= ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
  take_focus(focus, id.c_str());
  // The size passed counts the terminator: a string of capacity 15 offers 16 bytes. Past that, the
  // resize event makes room.
  const bool changed =
      ImGui::InputText(id.c_str(), text.data(), text.capacity() + 1, flags, edit_text, &target);
  show_focused(focus);
  record_item(label_text);
  return changed;
}

}  // namespace

// GetID hashes `id` with the current ID stack, so this must run in the same window and ID scope as
// the field, or the request matches no field.
void take_focus(Focus focus, const char* id) {
  if (focus != Focus::take) return;
  // Activated in this pass as the keyboard activates a field. The toolkit's
  // own request (SetKeyboardFocusHere) activates it one pass later, and that
  // pass drops the characters typed in it: the first keys after the field
  // appeared would be lost.
  GImGui->NavActivateInputId = ImGui::GetID(id);
}

void show_focused(Focus focus) {
  // Scrolls to the last item, so nothing may be submitted between the field and this call.
  if (focus == Focus::take) ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
}

bool text_field(std::string_view label_text, std::string& text, bool masked, Focus focus) {
  return labelled_input(label_text, text, text_field_limit,
                        masked ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None, focus);
}

bool limited_field(std::string_view label_text, std::string& text, std::size_t limit,
                   Focus focus) {
  return labelled_input(label_text, text, limit, ImGuiInputTextFlags_None, focus);
}

bool text_area(std::string_view id, std::string& text, std::size_t limit, float height,
               std::string_view hint, Focus focus) {
  keep_characters(text, limit);
  const std::string name = "##" + std::string(id);
  // Taken before the field moves the cursor; the hint is placed from here.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  EditTarget target{&text, limit};
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
  take_focus(focus, name.c_str());
  const bool changed = ImGui::InputTextMultiline(name.c_str(), text.data(), text.capacity() + 1,
                                                 {ImGui::CalcItemWidth(), height}, flags, edit_text,
                                                 &target);
  show_focused(focus);
  record_item(id);
  // Tested after the field has run, so the hint goes in the pass that brings the first character.
  if (text.empty() && !hint.empty()) {
    // The toolkit's field of several lines has no hint of its own.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText({at.x + padding.x, at.y + padding.y},
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), hint.data(),
                                        hint.data() + hint.size());
  }
  return changed;
}

bool text_field(std::string_view label_text, common::Secret& text) {
  // The buffer cannot grow during the edit, as no resize callback is set here, so the room for the
  // longest text is made beforehand.
  if (text.capacity() < secret_field_capacity) {
    text = common::Secret::from(text.view(), secret_field_capacity);
  }
  label(label_text);
  const std::string id = "##" + std::string(label_text);
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo |
                                    ImGuiInputTextFlags_CallbackEdit;
  // No EditTarget is passed, so edit_text falls back to text_field_limit. That limit acts on
  // edits: a longer secret already held is not cut when drawn, unlike in the std::string fields.
  const bool changed =
      ImGui::InputText(id.c_str(), text.buffer(), text.capacity() + 1, flags, edit_text);
  // ImGui wrote straight into the buffer, and no callback told the Secret the new length.
  text.sync_size();
  record_item(label_text);
  return changed;
}

bool number_field(std::string_view label_text, std::int32_t& value, std::int32_t lower,
                  std::int32_t upper) {
  label(label_text);
  const std::string id = "##" + std::string(label_text);
  int shown = clamp_number(value, lower, upper);
  const bool dragged = ImGui::DragInt(id.c_str(), &shown, 0.25f, lower, upper, "%d",
                                      ImGuiSliderFlags_AlwaysClamp);
  record_item(label_text);
  const std::int32_t kept = clamp_number(shown, lower, upper);
  // Also true when the value came in out of bounds: 150 within [0, 100] is shown and stored as
  // 100, and the caller hears of the change without any drag.
  const bool changed = dragged || kept != value;
  value = kept;
  return changed;
}

bool number_field(std::string_view label_text, std::uint16_t& value, std::uint16_t lower,
                  std::uint16_t upper, float speed) {
  label(label_text);
  const std::string id = "##" + std::string(label_text);
  // Edited as a wider number, so that typed text past 65,535 or below 0 is clamped, not wrapped.
  int shown = clamp_number(value, lower, upper);
  const bool dragged =
      ImGui::DragInt(id.c_str(), &shown, speed, lower, upper, "%d", ImGuiSliderFlags_AlwaysClamp);
  record_item(label_text);
  // The type of the bounds selects the 16-bit overload. A shown 70,000 with an upper bound of
  // 65,535 becomes 65,535, where a plain cast would give 4,464.
  const std::uint16_t kept = clamp_number(shown, lower, upper);
  const bool changed = dragged || kept != value;
  value = kept;
  return changed;
}

bool check_box(std::string_view text, bool& value) {
  const std::string label_text(text);
  const bool clicked = ImGui::Checkbox(label_text.c_str(), &value);
  record_item(text);
  return clicked;
}

namespace {

// The open list's rows; the index clicked, if any, goes to `chosen`.
void choose_item(std::span<const std::string> items, std::optional<std::size_t> current,
                 std::optional<std::size_t>& chosen) {
  // A width of 0 stretches the row over the list's width.
  const ImVec2 row{0.0f, ImGui::GetTextLineHeight()};
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each row's "##item" needs its own scope; the index also keeps rows with equal texts apart,
    // in ImGui and in the record.
    const IdScope item(static_cast<std::int64_t>(i));
    // The text is drawn over an unnamed row, so a name from outside is never an ID.
    const bool marked = current == i;
    if (ImGui::Selectable("##item", marked, ImGuiSelectableFlags_None, row)) chosen = i;
    // Gives the current row the focus when the list opens, which also brings it into view.
    if (marked) ImGui::SetItemDefaultFocus();
    const std::string& text = items[i];
    ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text),
                                        text.data(), text.data() + text.size());
    record_item(text);
  }
}

}  // namespace

std::optional<std::size_t> combo(std::string_view id, std::string_view shown,
                                 std::span<const std::string> items,
                                 std::optional<std::size_t> current) {
  const std::string name = "##" + std::string(id);
  const std::string preview(shown);  // drawn as it is: a closed list reads no "##"
  const float width = ImGui::CalcItemWidth();
  // Place and width are taken before BeginCombo, since an open list replaces both the cursor and
  // the last item.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(name.c_str(), preview.c_str());
  // The box's own rectangle: once the list is open the last item is the list's.
  if (WidgetRecording* record = recording()) {
    record->add(id, at, {at.x + width, at.y + ImGui::GetFrameHeight()});
  }
  // EndCombo may be called only after BeginCombo returned true.
  if (!open) return std::nullopt;
  std::optional<std::size_t> chosen;
  {
    const IdScope scope(id);  // popped inside the list's window
    choose_item(items, current, chosen);
  }
  // Ends the list's window. Each window has its own ID stack, so the scope above had to close
  // first.
  ImGui::EndCombo();
  return chosen;
}

bool section(std::string_view text, bool& open) {
  const std::string label_text(text);
  // The caller's flag overrides ImGui's stored state in each pass, and the header returns the
  // state after a click: closed and clicked, `open` goes from false to true here.
  ImGui::SetNextItemOpen(open, ImGuiCond_Always);
  open = ImGui::CollapsingHeader(label_text.c_str());
  record_item(text);
  return open;
}

// std::clamp is undefined for reversed bounds, so the upper one is raised to the lower: bounds 5
// and 2 yield 5 for any value. The result lies within the bounds, so the cast loses nothing.
std::int32_t clamp_number(std::int64_t value, std::int32_t lower, std::int32_t upper) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, lower, std::max(lower, upper)));
}

std::uint16_t clamp_number(std::int64_t value, std::uint16_t lower, std::uint16_t upper) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, lower, std::max(lower, upper)));
}

void space(float points) { ImGui::Dummy({0.0f, points}); }

// An item 100 wide in an area of 300 moves right by 100; one wider than the area stays where it
// is.
void centre(float width, float area) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (area - width) / 2.0f));
}

float text_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 middle{at.x + radius, at.y + radius};
  // Six radians a second, a little under one turn. The remainder is taken in double before the
  // cast, so the motion stays smooth after long running.
  const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * std::numbers::pi));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Three quarters of a circle. The radius is reduced by half the 3-point stroke, so a radius of
  // 16 draws its centre line at 14.5 and its outer edge at 16, inside the square reserved below.
  draw->PathArcTo(middle, radius - 1.5f, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  draw->PathStroke(ImGui::GetColorU32(palette::accent), ImDrawFlags_None, 3.0f);
  ImGui::Dummy({2.0f * radius, 2.0f * radius});
}

bool wide_button(std::string_view text, const ButtonLook& look) {
  StyleScope style;
  style.face(look.face)
      .colour(ImGuiCol_Text, look.text)
      .colour(ImGuiCol_Button, look.fill)
      .colour(ImGuiCol_ButtonHovered, look.hovered)
      .colour(ImGuiCol_ButtonActive, look.hovered)
      .colour(ImGuiCol_Border, palette::border)
      .var(ImGuiStyleVar_FrameRounding, 12.0f)
      .var(ImGuiStyleVar_FrameBorderSize, look.border);
  // The width is the enclosing frame's inner one and, unlike a tab's, does not grow with the text.
  return button_in(text, {ImGui::CalcItemWidth(), look.height});
}

bool link(std::string_view text) {
  const std::string label(text);
  const ImVec2 size = ImGui::CalcTextSize(label.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Takes the clicks and the layout space, while the text is drawn by hand at the position saved
  // before. The text must not be empty: ImGui asserts on an invisible button of zero size.
  const bool clicked = ImGui::InvisibleButton(label.c_str(), size);
  record_item(text);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 ink = ImGui::GetColorU32(palette::accent);
  draw->AddText(at, ink, label.c_str());
  if (ImGui::IsItemHovered()) {
    draw->AddLine({at.x, at.y + size.y}, {at.x + size.x, at.y + size.y}, ink);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

void keep_characters(std::string& text, std::size_t limit) {
  // Cuts between characters, not inside one: "день" with limit 2 keeps 4 bytes. A text within the
  // limit keeps its size.
  text.resize(prefix_bytes(text, limit));
}

}  // namespace desktop
