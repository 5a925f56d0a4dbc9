// The input rows and the warning row, drawn with the window's faces.

#include "desktop/input_row.hpp"

#include <imgui.h>

#include <algorithm>
#include <numbers>

#include "desktop/styles.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr float line_width = 1.8f;
constexpr float icon_width = 24.0f;
constexpr float row_height = 28.0f;
constexpr float toggle_size = 28.0f;

// GetColorU32 applies the style's current alpha, so icons drawn by hand fade together with the
// widgets around them. Call it inside the scope that changes the style.
ImU32 colour(std::uint32_t value) { return ImGui::GetColorU32(rgb(value)); }

// Screen y grows downwards, so the arc from pi to 2 pi is an upper half circle. The head ends at
// the centre line and the shoulders begin 2 points below it (10 - 8).
void person_icon(ImDrawList* draw, ImVec2 centre, ImU32 ink) {
  draw->AddCircle({centre.x, centre.y - 4.5f}, 4.5f, ink, 0, line_width);
  draw->PathArcTo({centre.x, centre.y + 10.0f}, 8.0f, std::numbers::pi_v<float>,
                  2.0f * std::numbers::pi_v<float>);
  draw->PathStroke(ink, ImDrawFlags_None, line_width);
}

void padlock_icon(ImDrawList* draw, ImVec2 centre, ImU32 ink) {
  draw->AddRect({centre.x - 7.0f, centre.y - 2.0f}, {centre.x + 7.0f, centre.y + 9.0f}, ink, 2.0f,
                0, line_width);
  draw->PathArcTo({centre.x, centre.y - 5.0f}, 4.5f, std::numbers::pi_v<float>,
                  2.0f * std::numbers::pi_v<float>);
  // The right leg continues the arc down to the body's top edge. PathStroke empties the path, so
  // the left leg is drawn as a path of its own.
  draw->PathLineTo({centre.x + 4.5f, centre.y - 2.0f});
  draw->PathStroke(ink, ImDrawFlags_None, line_width);
  draw->PathLineTo({centre.x - 4.5f, centre.y - 2.0f});
  draw->PathLineTo({centre.x - 4.5f, centre.y - 5.0f});
  draw->PathStroke(ink, ImDrawFlags_None, line_width);
}

void code_icon(ImDrawList* draw, ImVec2 centre, ImU32 ink) {
  draw->AddCircle(centre, 9.0f, ink, 0, line_width);
  draw->AddCircleFilled(centre, 2.0f, ink);
}

void icon(InputKind kind) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre{at.x + icon_width / 2.0f, at.y + row_height / 2.0f};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 ink = colour(0x99AABC);
  switch (kind) {
    case InputKind::login:
      person_icon(draw, centre, ink);
      break;
    case InputKind::password:
      padlock_icon(draw, centre, ink);
      break;
    case InputKind::one_time_code:
      code_icon(draw, centre, ink);
      break;
  }
  // Draw-list calls do not move the layout cursor; the dummy item reserves the icon's place. The 8
  // points after it are subtracted again in `input`.
  ImGui::Dummy({icon_width, row_height});
  ImGui::SameLine(0.0f, 8.0f);
}

// The eye: two arcs, a pupil, and a stroke across while the password is hidden.
void eye(ImVec2 at, bool hovered, bool hidden) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 ink = colour(hovered ? 0x00A7E7 : 0x697B91);
  const ImVec2 centre{at.x + toggle_size / 2.0f, at.y + toggle_size / 2.0f};
  const float pi = std::numbers::pi_v<float>;
  // The lids are mirrored arcs of radius 14 with centres 9 below and 9 above the eye's. They reach
  // 5 points up and down (14 - 9) and meet about 10.8 points to each side.
  draw->PathArcTo({centre.x, centre.y + 9.0f}, 14.0f, -0.78f * pi, -0.22f * pi);
  draw->PathStroke(ink, ImDrawFlags_None, line_width);
  draw->PathArcTo({centre.x, centre.y - 9.0f}, 14.0f, 0.22f * pi, 0.78f * pi);
  draw->PathStroke(ink, ImDrawFlags_None, line_width);
  draw->AddCircleFilled(centre, 3.0f, ink);
  if (hidden) {
    draw->AddLine({centre.x - 8.0f, centre.y + 8.0f}, {centre.x + 8.0f, centre.y - 8.0f}, ink,
                  line_width);
  }
}

// The position is read before the button, which moves the cursor. The flag flips before the eye
// and the tooltip are drawn, so both show the new state at once; the field to the left was already
// drawn and follows on the next pass.
void toggle(bool& visible) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::InvisibleButton("##show-password", {toggle_size, toggle_size})) visible = !visible;
  const bool hovered = ImGui::IsItemHovered();
  record_item(visible ? "Скрыть пароль" : "Показать пароль");
  eye(at, hovered, !visible);
  if (hovered) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(visible ? "Скрыть пароль" : "Показать пароль");
    ImGui::EndTooltip();
  }
}

// The `false` turns key repeat off, so a held key counts once.
bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// The input part of a row: as wide as what is left (less the toggle), at
// least 100 points, 18-point text, no frame of its own.
template <typename Draw>
InputResult input(float row_width, std::string_view hint, bool has_toggle, Focus focus,
                  Draw&& draw) {
  // A 300-point row leaves 268 for the text, or 230 with the toggle (28 and a gap of 10).
  const float left = row_width - icon_width - 8.0f - (has_toggle ? toggle_size + 10.0f : 0.0f);
  StyleScope style;
  style.face(Face::input);
  // Must follow the face, whose size it reads. An 18-point font gets 5 points above and below,
  // which makes the field as high as the 28-point icon.
  const float padding = std::max(0.0f, (row_height - ImGui::GetFontSize()) / 2.0f);
  style.var(ImGuiStyleVar_FramePadding, ImVec2{0.0f, padding})
      .var(ImGuiStyleVar_FrameBorderSize, 0.0f)
      .colour(ImGuiCol_FrameBg, palette::white)
      .colour(ImGuiCol_FrameBgHovered, palette::white)
      .colour(ImGuiCol_FrameBgActive, palette::white);
  ImGui::SetNextItemWidth(std::max(100.0f, left));
  // "##" keeps the label off the screen while the hint serves as the ID, so two fields with one
  // hint in the same ID scope would clash. The copies also guarantee the terminating zero that the
  // toolkit's C strings need.
  const std::string id = "##" + std::string(hint);
  const std::string hint_text(hint);
  InputResult result;
  take_focus(focus, id.c_str());
  result.edited = draw(id.c_str(), hint_text.c_str());
  show_focused(focus);
  // A field also loses focus through Tab or a click elsewhere; the key check keeps those from
  // counting as a submission. It asks about the last item, so it belongs right after the field.
  result.submitted = ImGui::IsItemDeactivated() && enter_pressed();
  record_item(hint);
  return result;
}

}  // namespace

InputResult input_row(std::string& text, std::string_view hint, InputKind kind, bool busy,
                      Focus focus) {
  const float row_width = ImGui::CalcItemWidth();  // the frame's content
  DisabledScope off(busy);
  icon(kind);
  keep_characters(text, text_field_limit);
  const InputResult result =
      input(row_width, hint, false, busy ? Focus::keep : focus, [&](const char* id, const char* hint_text) {
        const ImGuiInputTextFlags flags =
            ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
        // The resize callback lets the string grow while it is edited, and the target tells
        // edit_text which string that is. The size passed is capacity plus one, because
        // std::string keeps room for the terminator beyond its capacity.
        EditTarget target{&text};
        return ImGui::InputTextWithHint(id, hint_text, text.data(), text.capacity() + 1, flags,
                                        edit_text, &target);
      });
  return result;
}

InputResult input_row(common::Secret& text, std::string_view hint, InputKind kind,
                      bool* password_visible, bool busy, Focus focus) {
  // No resize callback is set for a secret, so the buffer must have its full capacity before the
  // toolkit writes into it. Typing then stops at that capacity.
  if (text.capacity() < secret_field_capacity) {
    text = common::Secret::from(text.view(), secret_field_capacity);
  }
  const float row_width = ImGui::CalcItemWidth();  // the frame's content
  DisabledScope off(busy);
  icon(kind);
  // A null pointer means a field with neither masking nor a toggle.
  const bool masked = password_visible != nullptr && !*password_visible;
  const InputResult result = input(
      row_width, hint, password_visible != nullptr, busy ? Focus::keep : focus, [&](const char* id, const char* hint_text) {
        ImGuiInputTextFlags flags =
            ImGuiInputTextFlags_NoUndoRedo | ImGuiInputTextFlags_CallbackEdit;
        if (masked) flags |= ImGuiInputTextFlags_Password;
        const bool changed = ImGui::InputTextWithHint(id, hint_text, text.buffer(),
                                                      text.capacity() + 1, flags, edit_text);
        // The toolkit writes straight into the buffer, so the secret's own size has to be brought
        // up to date after the call.
        text.sync_size();
        return changed;
      });
  // Drawn once `result` is complete, because the toggle becomes the last item and the checks in
  // `input` would otherwise ask about it.
  if (password_visible != nullptr) {
    ImGui::SameLine(0.0f, 10.0f);
    toggle(*password_visible);
  }
  return result;
}

// The row runs inside the frame's callable, which sets the width the row reads; its result leaves
// through the captured variable.
InputResult input_field(std::string& text, std::string_view hint, InputKind kind, bool busy,
                        Focus focus) {
  InputResult result;
  input_frame([&] { result = input_row(text, hint, kind, busy, focus); });
  return result;
}

InputResult input_field(common::Secret& text, std::string_view hint, InputKind kind,
                        bool* password_visible, bool busy, Focus focus) {
  InputResult result;
  input_frame([&] { result = input_row(text, hint, kind, password_visible, busy, focus); });
  return result;
}

void warning_row(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre{at.x + 11.0f, at.y + 11.0f};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 ink = colour(0xFB3232);
  draw->AddCircle(centre, 8.5f, ink, 0, line_width);
  draw->AddLine({centre.x, centre.y - 4.5f}, {centre.x, centre.y + 1.0f}, ink, line_width);
  draw->AddCircleFilled({centre.x, centre.y + 4.0f}, 1.0f, ink);
  ImGui::Dummy({22.0f, 22.0f});
  ImGui::SameLine(0.0f, 4.0f);
  // The face's size in points: the atlas may be rasterised at more pixels.
  const float text_height = font(Face::small)->FontSize * ImGui::GetIO().FontGlobalScale;
  // Centres the text on the 22-point sign: a height of 14 moves it down by 4, and text taller than
  // the sign is not moved.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (22.0f - text_height) / 2.0f));
  label(text, rgb(0x642424), Face::small);
}

}  // namespace desktop
