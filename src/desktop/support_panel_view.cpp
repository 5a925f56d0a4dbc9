// Drawing the support panel: the floating button, the open panel with its
// header and body, and the three views. Texts of chats and messages are
// drawn as text; rows take their IDs from their place in the list.

#include <algorithm>
#include <cfloat>

#include "common/text.hpp"
#include "desktop/support_panel.hpp"
#include "desktop/widgets.hpp"
#include "support/support.hpp"

namespace desktop {

namespace {

namespace rq = support_request;
using Request = std::optional<SupportRequest>;

constexpr float corner_margin = 16.0f;
const ImVec2 button_size{170.0f, 58.0f};
const ImVec2 full_size{400.0f, 586.0f};
// A panel at its full height of 586 leaves 512 points for the scrolling body.
constexpr float outside_body = 74.0f;  // the header and the panel's margins
constexpr float row_height = 48.0f;
constexpr float row_button_height = 32.0f;  // a plain button, at least

constexpr ImGuiWindowFlags floating = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoFocusOnAppearing;

const ButtonLook wide_look{.face = Face::bold,
                           .text = palette::white,
                           .fill = palette::accent,
                           .hovered = rgb(0x0096D0),
                           .height = 44.0f};

// A window of `size` whose bottom-right corner sits 16 points inside the main window's.
class CornerWindow {
 public:
  // The style goes in before Begin, which reads the padding, rounding and border when it lays the
  // window out. Without `background` the window is only an invisible holder, with no padding or
  // border, so its content fills it exactly.
  CornerWindow(const char* name, ImVec2 size, bool background) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot {1, 1} makes this the position of the bottom-right corner: in a viewport 1000 wide
    // starting at 0, the right edge lands at 984. It is set on each pass, so the window follows a
    // resize.
    ImGui::SetNextWindowPos({viewport->Pos.x + viewport->Size.x - corner_margin,
                             viewport->Pos.y + viewport->Size.y - corner_margin},
                            ImGuiCond_Always, {1.0f, 1.0f});
    ImGui::SetNextWindowSize(size);
    style_.colour(ImGuiCol_WindowBg, palette::white)
        .colour(ImGuiCol_Border, palette::border)
        .var(ImGuiStyleVar_WindowRounding, 12.0f)
        .var(ImGuiStyleVar_WindowBorderSize, background ? 1.0f : 0.0f)
        .var(ImGuiStyleVar_WindowPadding, background ? ImVec2(14.0f, 14.0f) : ImVec2(0.0f, 0.0f));
    ImGui::Begin(name, nullptr, background ? floating : floating | ImGuiWindowFlags_NoBackground);
  }
  // A copy would call End a second time for the same Begin.
  CornerWindow(const CornerWindow&) = delete;
  CornerWindow& operator=(const CornerWindow&) = delete;
  // ImGui wants End after Begin whatever Begin returned. The destructor's body runs before
  // `style_` is destroyed, so the window ends first.
  ~CornerWindow() { ImGui::End(); }

 private:
  StyleScope style_;
};

// Shown over the last item, also while it is disabled.
void tooltip(std::string_view text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The length is passed along because a string_view need not end in a null, and the fixed
    // format keeps a percent sign in the text from being read as a format.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

// The text alignment of the floating button that starts its text `left`
// points from the button's left edge (the icon sits before it).
float text_start(std::string_view text, float left) {
  // ImGui spreads the alignment over the room left between the paddings, so the wanted offset is
  // divided by that room. With a padding of 4 and a text 100 wide, the room is 62, and a start at
  // 47 gives 43 / 62, about 0.69.
  const float padding = ImGui::GetStyle().FramePadding.x;
  const float room = button_size.x - text_width(text) - 2.0f * padding;
  // A text that fills the button leaves no room to divide by, so it starts at the left padding.
  return room > 0.0f ? std::clamp((left - padding) / room, 0.0f, 1.0f) : 0.0f;
}

// A wrapped label: texts from the service and the worker may be long.
void wrapped(std::string_view text, const ImVec4& colour = palette::text) {
  // A wrap position of 0 means the right edge of the window's content.
  ImGui::PushTextWrapPos(0.0f);
  label(text, colour);
  ImGui::PopTextWrapPos();
}

bool closed(const support::Chat& chat) { return chat.is_closed; }

Request floating_button(SupportPanel& panel) {
  CornerWindow corner("##support-button", button_size, false);
  constexpr std::string_view text = "Поддержка  ›";
  constexpr float icon_middle = 28.0f;  // from the button's left edge
  constexpr float icon_radius = 11.0f;
  StyleScope style;
  primary_look(style);
  // Half the button's height of 58, which makes both ends full half circles.
  style.var(ImGuiStyleVar_FrameRounding, 29.0f)
      .var(ImGuiStyleVar_ButtonTextAlign,
           ImVec2(text_start(text, icon_middle + icon_radius + 8.0f), 0.5f));
  // Taken before the button is drawn, since drawing it moves the cursor on; the icon is then
  // painted over the button from this point.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Button(std::string(text).c_str(), button_size);
  record_item(text);
  // The icon: a speech circle left of the text.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 middle{at.x + icon_middle, at.y + button_size.y / 2.0f};
  draw->AddCircleFilled(middle, icon_radius, ImGui::GetColorU32(palette::white));
  draw->AddCircleFilled(middle, 3.0f, ImGui::GetColorU32(palette::accent));
  if (!clicked) return std::nullopt;
  panel.open = true;
  // The first opening asks for the list by itself. Later openings show the chats already held, and
  // while a request is running none is added.
  if (!panel.chats_loaded && !panel.busy) return rq::LoadChats{};
  return std::nullopt;
}

// "Поддержка Tarvik", then "×" and "..." at the right.
Request header(SupportPanel& panel) {
  label("Поддержка Tarvik", Face::panel_title);
  const float small = 28.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Leaves room for two buttons and the gap between them: with a content edge at 386 and a spacing
  // of 8, the first one starts at 322.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 2.0f * small - spacing);
  Request request;
  {
    // Covers the menu alone. The "×" is drawn after this scope ends, so the panel can be closed
    // while a request is running.
    DisabledScope off(panel.busy);
    if (ImGui::Button("...", {small, small})) ImGui::OpenPopup("support-menu");
    record_item("...");
    tooltip("Диагностика");
    if (ImGui::BeginPopup("support-menu")) {
      if (ImGui::MenuItem("Сохранить журнал")) {
        ImGui::CloseCurrentPopup();
        request = rq::SaveJournal{};
      }
      record_item("Сохранить журнал");
      ImGui::EndPopup();
    }
  }
  ImGui::SameLine();
  // The rest of the panel is still drawn in this pass; `show` turns to the floating button in the
  // next one.
  if (ImGui::Button("×", {small, small})) panel.open = false;
  record_item("×");
  tooltip("Закрыть поддержку");
  return request;
}

// One chat of the list: a button with its title and state; true when clicked.
bool chat_row(const support::Chat& chat, std::size_t place) {
  // The rows share the label "##chat", so the place is what tells their buttons apart. It is the
  // index in the whole list, which keeps open and closed rows from clashing.
  IdScope id(static_cast<std::int64_t>(place));
  const std::string title = chat_title(chat);
  const std::string state = chat_state_line(chat);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  StyleScope style;
  style.colour(ImGuiCol_Button, palette::panel)
      .colour(ImGuiCol_ButtonHovered, palette::selected_tab_fill)
      .colour(ImGuiCol_ButtonActive, palette::selected_tab_fill)
      .var(ImGuiStyleVar_FrameRounding, 9.0f);
  const bool clicked = ImGui::Button("##chat", {width, row_height});
  record_item(title);
  const ImVec2 end{at.x + width, at.y + row_height};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Cuts a long title at the button's edge. The `true` also keeps the current clip, so a row
  // scrolled partly out of view does not paint outside the body.
  draw->PushClipRect(at, end, true);
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  // Two lines share the 48 points: the title starts at 6 and the state at 26. They are painted
  // over the button, whose own label is hidden by "##".
  draw->AddText(font(Face::bold), font(Face::bold)->FontSize, {at.x + 10.0f, at.y + 6.0f}, ink,
                title.data(), title.data() + title.size());
  draw->AddText(font(Face::small), font(Face::small)->FontSize, {at.x + 10.0f, at.y + 26.0f},
                ImGui::GetColorU32(palette::weak), state.data(), state.data() + state.size());
  draw->PopClipRect();
  return clicked;
}

Request list_view(SupportPanel& panel) {
  label("Мои обращения", Face::card_title);
  Request request;
  DisabledScope off(panel.busy);
  {
    // Blocks just the button for a new question. The refresh link below stays outside this scope,
    // because the list it brings is what lifts the block.
    DisabledScope blocked(panel.new_question_blocked);
    if (wide_button("+ Задать новый вопрос", wide_look)) {
      // The new view appears in the next pass, where `show` notices the change and gives its first
      // field the focus.
      panel.view = SupportView::new_question;
      panel.status.clear();
    }
  }
  label("Открытые обращения", Face::bold);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - text_width("Обновить"));
  if (link("Обновить")) request = rq::LoadChats{};
  const bool any_open = std::ranges::any_of(panel.chats, [](const auto& c) { return !closed(c); });
  // Waits for a loaded list, since an empty one before the first answer says nothing about the
  // user's chats.
  if (panel.chats_loaded && !any_open) weak_label("Нет открытых обращений");
  for (std::size_t i = 0; i < panel.chats.size(); ++i) {
    // The order of the test matters: `chat_row` draws as well as reports, so closed chats must be
    // ruled out before it is called.
    if (!closed(panel.chats[i]) && chat_row(panel.chats[i], i)) {
      request = rq::OpenChat{panel.chats[i].chat_uuid};
    }
  }
  if (!std::ranges::any_of(panel.chats, closed)) return request;
  const bool unfolded = ImGui::CollapsingHeader("Закрытые обращения");
  record_item("Закрытые обращения");
  if (unfolded) {
    for (std::size_t i = 0; i < panel.chats.size(); ++i) {
      if (closed(panel.chats[i]) && chat_row(panel.chats[i], i)) {
        request = rq::OpenChat{panel.chats[i].chat_uuid};
      }
    }
  }
  return request;
}

// Changes the view but keeps the open chat, the composer and a drafted question, so the user can
// come back to them.
void back_button(SupportPanel& panel) {
  DisabledScope off(panel.busy);
  if (plain_button("‹ К обращениям")) {
    panel.view = SupportView::list;
    panel.status.clear();
    panel.journal_confirmation = false;
  }
}

Request new_question_view(SupportPanel& panel, Focus focus) {
  back_button(panel);
  label("Новый вопрос", Face::form_title);
  DisabledScope off(panel.busy);
  limited_field("Тема", panel.subject, support::subject_limit, panel.busy ? Focus::keep : focus);
  label("Описание");
  text_area("Описание", panel.description, support::text_limit,
            5.0f * ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().FramePadding.y);
  space(6.0f);
  // Declared after the fields so that it disables the button alone; the fields must stay editable
  // for the texts to become valid.
  DisabledScope incomplete(!can_create(panel.subject, panel.description));
  if (!wide_button("Создать обращение", wide_look)) return std::nullopt;
  // The fields are not cleared here but when ChatCreated arrives, so a failed request loses no
  // text.
  return rq::CreateChat{std::string(common::trim_white_space(panel.subject)),
                        std::string(common::trim_white_space(panel.description))};
}

// One message as a bubble: the user's own on the right, support's on the left.
void bubble(const support::Message& message, float area) {
  const float pad = 10.0f;
  // In an area of 300 a bubble may take 240. A text 100 wide gets a bubble of 120 with its
  // padding, while one 500 wide gets 240 and wraps at 220.
  const float widest = area * 0.8f;
  float width = text_width(message.is_answer ? "Поддержка" : "Вы");
  for (const auto& part : {message.text, message.media_file_name}) {
    if (part) width = std::max(width, text_width(*part));
  }
  width = std::min(widest, width + 2.0f * pad);
  // Pushes the user's bubble to the right edge: a width of 120 in an area of 300 shifts it by 180.
  if (!message.is_answer) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + area - width);
  const FrameStyle look{.fill = message.is_answer ? palette::white : palette::selected_tab_fill,
                        .border_width = 0.0f,
                        .rounding = 10.0f,
                        .margin = {pad, 6.0f},
                        .width = width};
  frame(look, [&] {
    // Set inside the frame, where the cursor already stands past the left margin, so both margins
    // come off the width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2.0f * pad);
    label(message.is_answer ? "Поддержка" : "Вы", Face::bold);
    if (message.text) label(*message.text);
    if (message.media_file_name) label(*message.media_file_name, palette::accent);
    if (message.date_created) label(message_time(*message.date_created), palette::weak, Face::small);
    ImGui::PopTextWrapPos();
  });
}

// A button of the toolkit's own height, for the journal's question: with it
// the composer stays within the room the messages leave.
bool small_button(std::string_view text, bool primary) {
  StyleScope style;
  if (primary) primary_look(style);
  const bool clicked = ImGui::Button(std::string(text).c_str());
  record_item(text);
  return clicked;
}

// The question before the journal goes, and its two answers.
Request journal_question(SupportPanel& panel, const std::string& chat_id) {
  Request request;
  label("Отправить диагностический журнал в этот чат?", palette::text, Face::small);
  if (small_button("Отправить журнал", true)) {
    panel.journal_confirmation = false;
    request = rq::SendJournal{chat_id};
  }
  ImGui::SameLine();
  if (small_button("Отмена", false)) panel.journal_confirmation = false;
  return request;
}

Request composer_block(SupportPanel& panel, const std::string& chat_id, Focus focus) {
  Request request;
  DisabledScope off(panel.busy);
  text_area("Сообщение", panel.composer, support::text_limit,
            2.0f * ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().FramePadding.y,
            "Сообщение", panel.busy ? Focus::keep : focus);
  {
    DisabledScope empty(!can_send(panel.composer));
    if (primary_button("Отправить")) {
      // The composer keeps its text until MessageSent clears it, so a message that could not be
      // sent can be tried again.
      request = rq::SendMessage{chat_id, std::string(common::trim_white_space(panel.composer))};
    }
  }
  ImGui::SameLine();
  // The question's lines sit closer: the composer and the question share
  // the room below the messages.
  const bool asking = panel.journal_confirmation;
  StyleScope tight;
  if (asking) tight.var(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  // The question appears in the next pass: `asking` was read earlier, and `chat_view` has already
  // chosen the height of the messages for this one.
  if (plain_button("Приложить журнал")) panel.journal_confirmation = true;
  if (!asking) return request;
  if (auto sent = journal_question(panel, chat_id)) request = std::move(sent);
  return request;
}

// The chat's title, wrapped left of a plain button at the right, both
// centred on one row. True when the button was clicked.
bool title_row(const std::string& title, std::string_view button, bool enabled) {
  const float top = ImGui::GetCursorPosY();
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float button_width = text_width(button) + 2.0f * ImGui::GetStyle().FramePadding.x;
  // Centres a single line beside the button: (32 - 15) / 2 puts the 15-point title 8.5 points
  // down.
  ImGui::SetCursorPosY(top + (row_button_height - font(Face::bold)->FontSize) / 2.0f);
  // Stops the title one spacing short of the button, so a long one wraps instead of running under
  // it.
  ImGui::PushTextWrapPos(right - button_width - ImGui::GetStyle().ItemSpacing.x);
  label(title, Face::bold);
  ImGui::PopTextWrapPos();
  const float below_title = ImGui::GetCursorPosY();
  ImGui::SetCursorPos({right - button_width, top});
  bool clicked = false;
  {
    DisabledScope off(!enabled);
    clicked = plain_button(button);
  }
  // Goes on below whichever is taller, as a wrapped title may reach further down than the button.
  ImGui::SetCursorPosY(std::max(below_title, ImGui::GetCursorPosY()));
  return clicked;
}

}  // namespace

std::optional<SupportRequest> SupportPanel::chat_view(Focus focus) {
  back_button(*this);
  // Checked after the back button is drawn, so a chat view without a chat still offers the way to
  // the list.
  if (!open_chat) return std::nullopt;
  const support::Chat& chat = *open_chat;
  const std::string chat_id = chat.chat_uuid;
  Request request;
  if (title_row(chat_title(chat), "Обновить", !busy)) request = rq::OpenChat{chat_id};
  // Room kept below the messages: one line for a closed chat, the composer and its buttons for an
  // open one, and 40 points more for the journal question. With 400 points available, the messages
  // get 322 without the question and 282 with it.
  const float reserve = chat.is_closed ? 22.0f : journal_confirmation ? 118.0f : 78.0f;
  const float height = std::max(45.0f, ImGui::GetContentRegionAvail().y - reserve);
  {
    // Ends right after BeginChild has read these values, so they do not carry over to the bubbles
    // inside.
    StyleScope area_style;
    area_style.var(ImGuiStyleVar_ChildRounding, 9.0f)
        .var(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f))
        .colour(ImGuiCol_ChildBg, palette::panel);
    // A child without a border ignores the window padding unless AlwaysUseWindowPadding is given.
    ImGui::BeginChild("support-messages", {0.0f, height}, false,
                      ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_AlwaysUseWindowPadding);
  }
  const float area = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    IdScope id(static_cast<std::int64_t>(i));
    bubble(messages[i], area);
  }
  if (scroll_to_latest) {
    // Works because the cursor now stands below the last bubble. It is done once per opened chat,
    // so the user can scroll up afterwards without being pulled back.
    ImGui::SetScrollHereY(1.0f);  // a chat opens at its newest message
    scroll_to_latest = false;
  }
  ImGui::EndChild();
  if (chat.is_closed) {
    weak_label("Чат закрыт");
    return request;
  }
  if (auto sent = composer_block(*this, chat_id, focus)) request = std::move(sent);
  return request;
}

std::optional<SupportRequest> SupportPanel::show(ImVec2 content) {
  if (!open) {
    // Forgets the last view, so reopening the panel counts as a view appearing and hands out the
    // focus again.
    drawn_view.reset();
    return floating_button(*this);
  }
  // An empty `drawn_view` differs from every view. Recording the view before the body is drawn
  // means that a change made by a click below is noticed in the next pass.
  const Focus focus = view != drawn_view ? Focus::take : Focus::keep;
  drawn_view = view;
  const ImVec2 size = support_panel_size(content);
  CornerWindow corner("##support-panel", size, true);
  Request request = header(*this);
  {
    StyleScope body_style;
    // Lets the window's white show through; `install_visuals` gives child windows the panel
    // colour.
    body_style.colour(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    // Flattened: Tab goes on from the header into the body.
    ImGui::BeginChild("support-body", {0.0f, std::max(0.0f, size.y - outside_body)}, false,
                      ImGuiWindowFlags_NavFlattened);
  }
  // Buttons and fields of the views take the body's whole width.
  ImGui::PushItemWidth(-FLT_MIN);
  if (busy) spinner(10.0f);
  if (!status.empty()) wrapped(status, palette::weak);
  Request drawn;
  switch (view) {
    case SupportView::list:
      drawn = list_view(*this);
      break;
    case SupportView::new_question:
      drawn = new_question_view(*this, focus);
      break;
    case SupportView::chat:
      drawn = chat_view(focus);
      break;
  }
  ImGui::PopItemWidth();
  ImGui::EndChild();
  // One pass returns at most one request, and the body's goes before the header's.
  return drawn ? drawn : request;
}

ImVec2 support_panel_size(ImVec2 content) {
  // The 32 points are the corner margin on both sides. Content of 1280 by 800 gives the full 400
  // by 586, 400 by 500 gives 368 by 468, and anything under 32 gives 0 instead of a negative size.
  return {std::max(0.0f, std::min(full_size.x, content.x - 32.0f)),
          std::max(0.0f, std::min(full_size.y, content.y - 32.0f))};
}

}  // namespace desktop
