// Drawing the products tab: the hint or the block of controls, the
// publication and status lines, the table of goods (only the rows in view
// are laid out) and the link popup under the field of its row.

#include "desktop/products_tab.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "desktop/app.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

namespace pp = product_panel;
using pp::ProductPanel;
using pp::Time;

constexpr std::string_view incomplete_hint =
    "Сохраните подключение к системе учёта и выберите организацию во вкладке «Настройки».";
constexpr std::string_view field_hint = "Название, артикул или штрихкод";
constexpr float results_height = 230.0f;  // the popup's list, at most
constexpr float tooltip_width = 480.0f;
constexpr auto spinner_frame = std::chrono::milliseconds(50);

// What one pass learns about the popup while it draws the rows.
struct PopupFrame {
  // Stays an empty rectangle when the row is scrolled out or filtered away. An empty rectangle
  // contains no point, so close_on_click_outside then treats a press anywhere as outside.
  ImRect field;   // the popup's field, when its row was drawn
  ImGuiID field_id = 0;
  ImRect window;  // the popup itself
  bool opened = false;  // a popup was opened in this pass
};

// True only in the pass where the key goes down, since key repeat is off. search_field combines it
// with the field's deactivation to tell Enter from a loss of focus by Tab or by a click.
bool enter_key() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// Tests the item submitted last, so it has to be called before another item is laid out. Drawing
// through the draw list in between does no harm, because that submits no item.
void tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(tooltip_width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// One line of text cut at `width`, its full text as the hover tooltip.
void clipped_label(std::string_view text, float width, const ImVec4& colour, Face face) {
  StyleScope style;
  style.face(face);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  // The dummy takes the place in the layout and is the item the tooltip tests; the text is only
  // painted over it, so a long name cannot widen the column. The lower bound of 1 keeps the item's
  // size positive when the caller has no width left.
  ImGui::Dummy({std::max(1.0f, width), height});
  record_item(text);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Intersected with the clip rectangle already in force, so a row half scrolled out does not
  // paint outside the list.
  draw->PushClipRect(at, {at.x + width, at.y + height}, true);
  draw->AddText(at, ImGui::GetColorU32(colour), text.data(), text.data() + text.size());
  draw->PopClipRect();
  tooltip(text);
}

// A single-line input over `width` with a hint, for at most 200 characters.
bool hinted_input(const char* id, std::string_view hint, std::string& text, float width,
                  ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* user_data) {
  keep_characters(text, pp::text_limit);
  const std::string hint_text(hint);
  ImGui::SetNextItemWidth(width);
  // These flags are set for every caller, so a callback passed in must handle the resize event:
  // the string's buffer may have to grow while ImGui is writing to it.
  flags |= ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
  // The size passed counts the terminating zero, which std::string stores beyond its capacity: a
  // capacity of 15 gives a buffer of 16 bytes.
  const bool changed = ImGui::InputTextWithHint(id, hint_text.c_str(), text.data(),
                                                text.capacity() + 1, flags, callback, user_data);
  record_item(hint);
  return changed;
}

// The link field's callback: edit_text's resize and cut, and once the field
// is active, the popup's text shown anew with the cursor after it.
struct LinkFieldEdit {
  EditTarget target;
  pp::LinkPopup* popup = nullptr;  // the popup of this row, if any
  bool refilled = false;
};

int link_field_callback(ImGuiInputTextCallbackData* data) {
  auto* edit = static_cast<LinkFieldEdit*>(data->UserData);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways) {
    // edit_text expects an EditTarget as its user data, not the LinkFieldEdit around it, so the
    // pointer is exchanged before the call is handed on.
    data->UserData = &edit->target;
    return edit_text(data);
  }
  // ImGui raises the remaining event, CallbackAlways, only while the field is active. A refill
  // asked for earlier therefore stays set until the field has the keyboard focus.
  if (edit->popup == nullptr || !edit->popup->refill) return 0;
  const std::string& text = edit->popup->text;
  // An active field works on ImGui's own copy of the text, so a new popup text has to be put in
  // through the callback's data; changing the string alone would not show.
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, text.data(), text.data() + text.size());
  // Leaves nothing selected and the cursor at the end, so the next key adds to the text instead of
  // replacing it.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  edit->popup->refill = false;
  // Tells search_field that this change came from the program; otherwise it would be reported to
  // text_changed as typing.
  edit->refilled = true;
  return 0;
}

// ---- The block above the table ----

void controls(ProductPanel& panel, ProductsActions& out) {
  // Covers the whole block, the filter included, until the function returns.
  DisabledScope off(panel.busy);
  const float top = ImGui::GetCursorPosY();
  if (plain_button("Загрузить товары")) out.action = products::action::Load{};
  const float row = ImGui::GetItemRectSize().y;
  ImGui::SameLine();
  // Centres the lower checkbox on the button: with a button 30 points high and a frame of 20, it
  // starts 5 points below the top. The label after it is centred the same way by its line height.
  ImGui::SetCursorPosY(top + (row - ImGui::GetFrameHeight()) / 2.0f);
  bool on = panel.auto_link;  // shows the saved value until the worker confirms a change
  if (ImGui::Checkbox("Автосвязка товаров", &on)) out.action = products::action::SetAutoLink{on};
  record_item("Автосвязка товаров");
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + (row - ImGui::GetTextLineHeight()) / 2.0f);
  weak_label(fmt::format("В каталоге {} · Связано {}", panel.rows.size(), panel.links.size()));
  EditTarget target{&panel.filter, pp::text_limit};
  if (hinted_input("##ambrova-filter", "Фильтр Ambrova по названию, артикулу или штрихкоду",
                   panel.filter, ImGui::GetContentRegionAvail().x, ImGuiInputTextFlags_None,
                   edit_text, &target)) {
    pp::filter_changed(panel);
  }
}

// A line over the width given, between the block and the table.
void separator_line() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine({at.x, at.y + 2.0f}, {at.x + width, at.y + 2.0f},
                                      ImGui::GetColorU32(palette::border));
  ImGui::Dummy({width, 4.0f});
}

void table_header(float column) {
  const float left = ImGui::GetCursorPosX();
  label("Товар Ambrova", Face::bold);
  // Puts the second heading where catalog_row starts its link cell: a column of 300 and a spacing
  // of 8 give 308 points from the left edge. The two sums have to stay the same.
  ImGui::SameLine(left + column + ImGui::GetStyle().ItemSpacing.x);
  label("Связь с Tarvik", Face::bold);
}

// ---- The popup ----

// One product as a button over the popup's width; its label and barcodes drawn as text.
bool product_button(const products::RemoteProduct& product, bool linked, std::size_t place) {
  // The place in the list tells the buttons apart, as they all share the label "##product".
  IdScope id(static_cast<std::int64_t>(place));
  const std::string text = pp::product_text(product);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // results_list works out the same height from the barcodes without building the text, so the two
  // must agree on when a product takes two lines.
  const float lines = text.find('\n') == std::string::npos ? 1.0f : 2.0f;
  const ImVec2 size{ImGui::GetContentRegionAvail().x,
                    lines * ImGui::GetTextLineHeight() + 2.0f * padding.y};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The product already linked to this good is shown but cannot be pressed, so it cannot be linked
  // a second time.
  DisabledScope off(linked);
  const bool clicked = ImGui::Button("##product", size);
  record_item(product.label());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(at, {at.x + size.x - padding.x, at.y + size.y}, true);
  draw->AddText({at.x + padding.x, at.y + padding.y}, ImGui::GetColorU32(ImGuiCol_Text),
                text.data(), text.data() + text.size());
  draw->PopClipRect();
  tooltip(text);
  return clicked;
}

void results_list(const std::vector<products::RemoteProduct>& found,
                  const config::Product* link, std::int32_t good_id, ProductsActions& out) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float padding = 2.0f * ImGui::GetStyle().FramePadding.y;
  float height = 0.0f;
  for (const auto& product : found) {
    const bool two_lines = product.barcodes && !product.barcodes->empty();
    // With a text line of 16, a padding of 4 above and below and a spacing of 4, a product takes
    // 28 points, or 44 with barcodes. Six with barcodes make 264, so the list is held at 230 and
    // scrolls.
    height += (two_lines ? 2.0f : 1.0f) * ImGui::GetTextLineHeight() + padding + spacing;
  }
  ImGui::BeginChild("tarvik-results", {0.0f, std::min(results_height, height)}, false,
                    ImGuiWindowFlags_NavFlattened);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const bool linked = link != nullptr && link->product_id == found[i].id;
    if (product_button(found[i], linked, i)) {
      out.action = products::action::Link{found[i].id, good_id};
    }
  }
  ImGui::EndChild();
}

void wrapped_label(std::string_view text, const ImVec4& colour) {
  // The wrap position is counted from the window's left edge, not from the cursor, hence the sum.
  // Beside the spinner the text still wraps at the right edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  record_item(text);
}

void popup_body(const ProductPanel& panel, const pp::LinkPopup& popup, Time now,
                ProductsActions& out) {
  const auto link = panel.links.find(popup.good_id);
  const config::Product* linked = link != panel.links.end() ? &link->second : nullptr;
  if (linked != nullptr) {
    if (plain_button("Снять связь")) out.action = products::action::Unlink{popup.good_id};
    ImGui::Separator();
  }
  // popup_content has to agree with the state held: std::get throws if it reports results or a
  // failure while the variant holds something else.
  switch (pp::popup_content(popup)) {
    case pp::PopupContent::results:
      results_list(std::get<pp::popup_state::Results>(popup.state).products, linked,
                   popup.good_id, out);
      break;
    case pp::PopupContent::none_found:
      wrapped_label("Товары Tarvik не найдены", palette::weak);
      break;
    case pp::PopupContent::searching:
      spinner(ImGui::GetTextLineHeight() / 2.0f);
      ImGui::SameLine();
      wrapped_label("Поиск в Tarvik…", palette::weak);
      out.wake = now + spinner_frame;  // the spinner turns
      break;
    case pp::PopupContent::prompt:
      wrapped_label("Введите название, артикул или штрихкод товара Tarvik", palette::weak);
      break;
    case pp::PopupContent::failure:
      wrapped_label(std::get<pp::popup_state::Failure>(popup.state).message, palette::text);
      break;
  }
}

// The popup right under its field and as wide, over everything else.
void popup_window(const ProductPanel& panel, const pp::LinkPopup& popup, Time now,
                  ProductsActions& out, PopupFrame& frame) {
  // search_field must have filled in frame.field before this call; both the position and the width
  // come from it.
  const float width = frame.field.GetWidth();
  ImGui::SetNextWindowPos({frame.field.Min.x, frame.field.Max.y});
  // Equal least and greatest widths pin the popup to its field, while the height is left free for
  // AlwaysAutoResize.
  ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, FLT_MAX});
  StyleScope style;
  style.colour(ImGuiCol_WindowBg, palette::white)
      .colour(ImGuiCol_Border, palette::border)
      .var(ImGuiStyleVar_WindowBorderSize, 1.0f)
      .var(ImGuiStyleVar_WindowRounding, 6.0f)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
  // NoFocusOnAppearing leaves the keyboard with the search field, so typing goes on when the popup
  // comes up.
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("##link-popup", nullptr, flags);
  popup_body(panel, popup, now, out);
  // The window takes the size of what it held in the pass before: another
  // pass at once when its content has grown or shrunk since.
  const float fitting = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y +
                        ImGui::GetStyle().WindowPadding.y;
  // With the cursor at 100, a spacing of 4 and a padding of 8, the content needs 104 points; a
  // window still 60 high asks for another pass. The tolerance of one point keeps rounding from
  // asking for passes without end.
  if (std::abs(fitting - ImGui::GetWindowHeight()) > 1.0f) out.repaint = true;
  // Read before End, while the popup is still the current window.
  frame.window = ImRect(ImGui::GetWindowPos(),
                        {ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                         ImGui::GetWindowPos().y + ImGui::GetWindowSize().y});
  ImGui::End();
}

// ---- A row ----

void search_field(ProductPanel& panel, const ambrova::Good& good, float width, Time now,
                  ProductsActions& out, PopupFrame& frame) {
  // Must be the same label as the one given to the input below, under the same ID scope, or the
  // comparison with the active ID never matches.
  const ImGuiID id = ImGui::GetID("##tarvik-link-search");
  pp::LinkPopup* popup = pp::popup_of(panel, good.id);
  // The request is used up in one pass. The focus goes to the next item submitted, the field
  // below, and is not asked for again when the field already has it; the refill then waits for the
  // callback.
  if (popup != nullptr && popup->focus_request) {
    popup->focus_request = false;
    popup->refill = true;
    if (ImGui::GetActiveID() != id) ImGui::SetKeyboardFocusHere(0);
  }
  std::string scratch;  // the field of a row without the popup edits nothing kept
  LinkFieldEdit edit{.target = {popup != nullptr ? &popup->text : &scratch, pp::text_limit},
                     .popup = popup};
  // While the panel is busy the field is read-only rather than disabled, so it can keep the
  // keyboard focus. The refill test comes after the call because the callback sets the flag during
  // it.
  const bool changed =
      hinted_input("##tarvik-link-search", field_hint, *edit.target.text, width,
                   (panel.busy ? ImGuiInputTextFlags_ReadOnly : ImGuiInputTextFlags_None) |
                       ImGuiInputTextFlags_CallbackAlways,
                   link_field_callback, &edit) &&
      !edit.refilled;
  const bool activated = ImGui::IsItemActivated();
  const bool entered = ImGui::IsItemDeactivated() && enter_key();
  // Taken at once, since the note drawn below becomes the last item and would give its own
  // rectangle.
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (popup == nullptr) {
    if ((activated || changed) && !panel.busy) {
      // Focus alone opens the popup without a text. If the first characters arrive in the same
      // pass, they are in scratch, which is lost on return, so they are handed over here.
      pp::field_used(panel, good, changed ? std::optional(scratch) : std::nullopt, now);
      frame.opened = true;
    }
  } else {
    if (changed) pp::text_changed(*popup, now);
    if (entered) pp::enter_pressed(*popup, now);
  }
  if (panel.excluded.contains(good.id)) {
    clipped_label("Связь снята вручную", width, palette::weak, Face::small);
  }
  // Looked up again because field_used may just have opened the popup for this good; it is then
  // drawn in this same pass.
  if (pp::LinkPopup* shown = pp::popup_of(panel, good.id)) {
    frame.field = rect;
    frame.field_id = id;
    popup_window(panel, *shown, now, out, frame);
  }
}

void link_cell(ProductPanel& panel, const ambrova::Good& good, float width, Time now,
               ProductsActions& out, PopupFrame& frame) {
  const auto link = panel.links.find(good.id);
  // A linked good also gets the search field while its popup is open; otherwise it shows the
  // button and the link's text.
  if (link == panel.links.end() || pp::popup_of(panel, good.id) != nullptr) {
    search_field(panel, good, width, now, out, frame);
    return;
  }
  {
    // The inner block ends the disabled state before the link's text is drawn, so only the button
    // is affected by it.
    DisabledScope off(panel.busy);
    if (plain_button("Изменить")) {
      panel.popup = pp::open_link_popup(good, true, now);
      frame.opened = true;
      // The button has already been drawn where the field belongs, so the field and its popup
      // appear only in the next pass, which is asked for at once.
      out.repaint = true;
    }
  }
  ImGui::SameLine();
  // What the button leaves of the cell: a width of 300, a button of 80 and a spacing of 8 leave
  // 212 points.
  const float left = width - ImGui::GetItemRectSize().x - ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                       (ImGui::GetItemRectSize().y - ImGui::GetTextLineHeight()) / 2.0f);
  clipped_label(pp::link_text(link->second), left, palette::text, Face::regular);
}

void catalog_row(ProductPanel& panel, const ambrova::Good& good, float column, Time now,
                 ProductsActions& out, PopupFrame& frame) {
  // The good's own id, not its place in the list, keeps a field's identity when filtering or
  // scrolling moves the row.
  IdScope id(good.id);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorScreenPos({top.x, top.y + 3.0f});
  ImGui::BeginGroup();
  clipped_label(good.name, column, palette::text, Face::bold);
  clipped_label(pp::good_details(good), column, palette::weak, Face::small);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos({top.x + column + spacing, top.y});
  ImGui::BeginGroup();
  link_cell(panel, good, column, now, out, frame);
  ImGui::EndGroup();
  // Goes back to the top and lays one item of fixed height over both cells. The row thus advances
  // by the height the list clipper was told, even when a note under the field makes the cell
  // taller.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy({2.0f * column + spacing, catalog_row_height});
  // Halfway into the gap between rows: with a height of 41 and a spacing of 4, rows start 45
  // points apart and the line lies at 43.
  const float line = top.y + catalog_row_height + ImGui::GetStyle().ItemSpacing.y / 2.0f;
  ImGui::GetWindowDrawList()->AddLine({top.x, line}, {top.x + 2.0f * column + spacing, line},
                                      ImGui::GetColorU32(palette::border));
}

// The rows in view of the visible ones, each 41 points high plus the spacing.
void catalog(ProductPanel& panel, float column, Time now, ProductsActions& out,
             PopupFrame& frame) {
  // Flattened: Tab goes on from the filter into the rows' fields.
  ImGui::BeginChild("ambrova-catalog", {0.0f, 0.0f}, false, ImGuiWindowFlags_NavFlattened);
  ImGuiListClipper clipper;
  // The step must equal what catalog_row really advances by, or the clipper would pick the wrong
  // rows as the list scrolls.
  clipper.Begin(static_cast<int>(panel.visible.size()),
                catalog_row_height + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // visible holds indices into rows: if it is {2, 5}, the second line shown is rows[5].
      catalog_row(panel, panel.rows[panel.visible[static_cast<std::size_t>(i)]], column, now,
                  out, frame);
    }
  }
  ImGui::EndChild();
}

// A press outside the field and the popup closes the popup; the field lets the focus go.
void close_on_click_outside(ProductPanel& panel, const PopupFrame& frame) {
  // Runs after the catalog, which fills in the frame. A pass that opened a popup is passed over,
  // so the press that opened it cannot close it again.
  if (!panel.popup || frame.opened || !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
  const ImVec2 at = ImGui::GetIO().MousePos;
  if (frame.field.Contains(at) || frame.window.Contains(at)) return;
  panel.popup.reset();
  // Only the field lets go: the press may have made another item active.
  if (frame.field_id != 0 && ImGui::GetActiveID() == frame.field_id) ImGui::ClearActiveID();
}

}  // namespace

ProductsActions draw_products_tab(ProductPanel& panel, Time now) {
  ProductsActions out;
  // Nothing else runs in this state: a search that is due is not taken and no later pass is asked
  // for.
  if (!panel.connection_ready) {
    label(incomplete_hint);
    return out;
  }
  controls(panel, out);
  if (!panel.publication.empty()) weak_label(panel.publication);
  if (!panel.status.empty()) label(panel.status);
  separator_line();
  const float column =
      std::max(1.0f, (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f);
  table_header(column);
  PopupFrame frame;
  catalog(panel, column, now, out, frame);
  close_on_click_outside(panel, frame);
  // There is room for one action per pass, so the user's own goes first; a due search is left in
  // the panel instead of overwriting it.
  if (out.action) return out;
  // Of two wake times the earlier is kept: with the spinner due in 50 ms, a search due in 300 ms
  // leaves 50, while one due in 30 ms replaces it.
  pp::Due due = pp::take_due_search(panel, now);
  if (due.search) {
    out.action = std::move(*due.search);
  } else if (due.wake && (!out.wake || *due.wake < *out.wake)) {
    out.wake = due.wake;
  }
  return out;
}

void products_tab(App& app) {
  // One reading of the clock serves both the drawing and the delay below, so the two cannot drift
  // apart.
  const Time now = app.now();
  ProductsActions actions = draw_products_tab(app.screen<ProductPanel>(), now);
  if (actions.action) app.send_catalog_action(std::move(*actions.action));
  if (actions.repaint) app.request_repaint();
  if (actions.wake) {
    // Rounded up, so the pass does not come before its time: 12.4 ms becomes 13, whereas 12 would
    // wake the window too early to find the work due.
    app.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*actions.wake - now));
  }
}

}  // namespace desktop
