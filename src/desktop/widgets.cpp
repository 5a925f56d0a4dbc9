// The shared widgets. Every text goes through TextUnformatted or a label
// the window owns, so a text from outside can never act as a format.

#include "desktop/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace desktop {

std::size_t prefix_bytes(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (characters == limit) return i;
    ++characters;
  }
  return text.size();
}

void record_item(std::string_view text) {
  auto* record = static_cast<WidgetRecord*>(ImGui::GetIO().UserData);
  if (record == nullptr) return;
  const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
  record->push_back({std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
}

namespace {

void note(std::string_view text) { record_item(text); }

int edit_text(ImGuiInputTextCallbackData* data) {
  auto* text = static_cast<std::string*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // Typing and pasting both end here: cut what lies past the limit.
    const auto length = static_cast<std::size_t>(data->BufTextLen);
    const std::size_t keep = prefix_bytes({data->Buf, length}, text_field_limit);
    if (keep < length) data->DeleteChars(static_cast<int>(keep), static_cast<int>(length - keep));
  }
  return 0;
}

bool button_in(std::string_view text, const ImVec2& size) {
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str(), size);
  note(text);
  return clicked;
}

// The width left on the current line: up to the window's edge, or inside an
// enclosing frame up to that frame's inner edge (where it wraps its text).
float space_left() {
  const float to_edge = ImGui::GetContentRegionAvail().x;
  const float wrap_at = ImGui::GetCurrentWindowRead()->DC.TextWrapPos;
  if (wrap_at <= 0.0f) return to_edge;
  return std::min(to_edge, wrap_at - ImGui::GetCursorPosX());
}

}  // namespace

void record_widgets(WidgetRecord* record) { ImGui::GetIO().UserData = record; }

void frame(const FrameStyle& style, const std::function<void()>& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float given = style.width > 0.0f ? style.width : space_left();
  const float width = std::max(given, 2.0f * style.margin.x);
  // The content is drawn first (channel 1) so that its height is known for
  // the fill and border drawn behind it (channel 0).
  ImDrawListSplitter splitter;
  splitter.Split(draw, 2);
  splitter.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos({start.x + style.margin.x, start.y + style.margin.y});
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2.0f * style.margin.x);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2.0f * style.margin.x);
  content();
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const ImVec2 end{start.x + width, ImGui::GetItemRectMax().y + style.margin.y};
  splitter.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(start, end, ImGui::GetColorU32(style.fill), style.rounding);
  if (style.border_width > 0.0f) {
    draw->AddRect(start, end, ImGui::GetColorU32(style.border), style.rounding, 0,
                  style.border_width);
  }
  splitter.Merge(draw);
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
  const ImVec4 fill = selected ? palette::selected_tab_fill : palette::white;
  ImGui::PushFont(font(Face::tab));
  ImGui::PushStyleColor(ImGuiCol_Text, selected ? palette::selected_tab_text : palette::text);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette::selected_tab_fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette::selected_tab_fill);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 9.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const float text_width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  const float least = text_width + 2.0f * ImGui::GetStyle().FramePadding.x;
  const bool clicked = button_in(text, {std::max(width, least), 42.0f});
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

bool primary_button(std::string_view text) {
  ImGui::PushFont(font(Face::bold));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::white);
  ImGui::PushStyleColor(ImGuiCol_Button, palette::accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(0x0096D0));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(0x0085B9));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const bool clicked = button_in(text, {std::max(90.0f, text_size.x + 2.0f * padding.x),
                                        std::max(32.0f, text_size.y + 2.0f * padding.y)});
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

bool plain_button(std::string_view text) { return button_in(text, {0.0f, 0.0f}); }

void label(std::string_view text) { label(text, palette::text, Face::regular); }

void label(std::string_view text, Face face) { label(text, palette::text, face); }

void label(std::string_view text, const ImVec4& colour, Face face) {
  ImGui::PushFont(font(face));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  note(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void weak_label(std::string_view text) { label(text, palette::weak); }

void heading(std::string_view text) { label(text, Face::heading); }

bool text_field(std::string_view label_text, std::string& text, bool masked) {
  label(label_text);
  keep_characters(text, text_field_limit);
  const std::string id = "##" + std::string(label_text);
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  const bool changed =
      ImGui::InputText(id.c_str(), text.data(), text.capacity() + 1, flags, edit_text, &text);
  note(label_text);
  return changed;
}

bool number_field(std::string_view label_text, std::int32_t& value, std::int32_t lower,
                  std::int32_t upper) {
  label(label_text);
  const std::string id = "##" + std::string(label_text);
  int shown = clamp_number(value, lower, upper);
  const bool dragged = ImGui::DragInt(id.c_str(), &shown, 0.25f, lower, upper, "%d",
                                      ImGuiSliderFlags_AlwaysClamp);
  note(label_text);
  const std::int32_t kept = clamp_number(shown, lower, upper);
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
  note(label_text);
  const std::uint16_t kept = clamp_number(shown, lower, upper);
  const bool changed = dragged || kept != value;
  value = kept;
  return changed;
}

std::int32_t clamp_number(std::int64_t value, std::int32_t lower, std::int32_t upper) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, lower, std::max(lower, upper)));
}

std::uint16_t clamp_number(std::int64_t value, std::uint16_t lower, std::uint16_t upper) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, lower, std::max(lower, upper)));
}

void keep_characters(std::string& text, std::size_t limit) {
  text.resize(prefix_bytes(text, limit));
}

}  // namespace desktop
