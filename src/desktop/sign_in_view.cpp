// The sign-in screens.

#include "desktop/sign_in_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "auth/auth.hpp"
#include "common/text.hpp"
#include "desktop/input_row.hpp"
#include "desktop/logo.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr float form_width = 470.0f;
constexpr float card_margin = 30.0f;

void space(float points) { ImGui::Dummy({0.0f, points}); }

bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

// Moves the cursor so that an item `width` wide is centred in `area`.
void centre(float width, float area) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (area - width) / 2.0f));
}

void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 middle{at.x + radius, at.y + radius};
  const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * std::numbers::pi));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(middle, radius - 1.5f, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  draw->PathStroke(ImGui::GetColorU32(palette::accent), ImDrawFlags_None, 3.0f);
  ImGui::Dummy({2.0f * radius, 2.0f * radius});
}

struct ButtonLook {
  Face face;
  ImVec4 text;
  ImVec4 fill;
  ImVec4 hovered;
  float border = 0.0f;
};

// A button as wide as the frame's content and 48 points high, radius 12.
bool wide_button(std::string_view text, const ButtonLook& look) {
  ImGui::PushFont(font(look.face));
  ImGui::PushStyleColor(ImGuiCol_Text, look.text);
  ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, look.hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, look.hovered);
  ImGui::PushStyleColor(ImGuiCol_Border, palette::border);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.border);
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str(), {ImGui::CalcItemWidth(), 48.0f});
  record_item(text);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  return clicked;
}

// A text in the accent colour that acts as a link, underlined under the
// pointer.
bool link(std::string_view text) {
  const std::string label(text);
  const ImVec2 size = ImGui::CalcTextSize(label.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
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

void waiting_screen() {
  const float width = ImGui::GetContentRegionAvail().x;
  space(30.0f);
  centre(32.0f, width);
  spinner(16.0f);
  constexpr std::string_view text = "Восстанавливаем вход в Tarvik…";
  centre(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x, width);
  label(text);
}

void logo_and_title(const platform::Texture& logo, float width) {
  if (logo.id != nullptr) {
    centre(tarvik_logo_width, width);
    ImGui::Image(logo.id, {tarvik_logo_width, tarvik_logo_height});
  }
  space(8.0f);
  constexpr std::string_view title = "Авторизация";
  ImGui::PushFont(font(Face::sign_in_title));
  const float title_width = ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;
  ImGui::PopFont();
  centre(title_width, width);
  label(title, palette::text, Face::sign_in_title);
}

void busy_or_notice(bool busy, const std::string& notice) {
  if (busy) {
    spinner(9.0f);
    ImGui::SameLine();
    label("Входим в Tarvik…");
    space(10.0f);
  } else if (!notice.empty()) {
    label(notice, palette::alarm);
    space(10.0f);
  }
}

// The form's actions, in their order, after it was drawn.
void apply_form_actions(App& app, const SignInActions& actions) {
  if (actions.sign_in) {
    // Copies as typed: the worker trims.
    const bool sent = app.send_command(
        worker::command::SignIn{app.login, app.password.clone(), app.one_time_code.clone()});
    app.sign_in_busy = sent;
    app.password_visible = false;
  }
  if (actions.yandex) {
    auto opened = app.open_yandex_sign_in();
    if (!opened) {
      app.notice = opened.error().message;
    } else {
      app.yandex_window = std::move(*opened);  // an open page is released first
      app.password.clear();
      app.one_time_code.clear();
      app.code_field_shown = false;
      app.notice.clear();
      app.request_repaint();
    }
  }
  if (actions.lost_password) {
    if (auto opened = auth::open_lost_password_page(); !opened) {
      app.notice = opened.error().message;
    }
  }
}

void sign_in_screen(App& app) {
  const float available = ImGui::GetContentRegionAvail().x;
  const float width = std::min(available, form_width);
  const float offset = std::max(0.0f, (available - width) / 2.0f - ImGui::GetStyle().ItemSpacing.x);
  space(24.0f);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  const SignInFields fields{
      app.login,  app.password,     app.one_time_code, app.password_visible, app.code_field_shown,
      app.notice, app.sign_in_busy, app.tarvik_logo};
  const SignInActions actions = sign_in_form(fields, width);
  apply_form_actions(app, actions);
}

}  // namespace

bool sign_in_enabled(const SignInFields& fields) {
  return !fields.busy && !blank(fields.login) && !fields.password.empty() &&
         (!fields.code_field_shown || !blank(fields.code.view()));
}

SignInActions sign_in_form(const SignInFields& fields, float width) {
  SignInActions actions;
  const FrameStyle look{.rounding = 20.0f, .margin = {card_margin, card_margin}, .width = width};
  frame(look, [&] {
    const float content = width - 2.0f * card_margin;
    logo_and_title(fields.logo, content);
    space(26.0f);
    const InputResult login = input_field(fields.login, "Логин", InputKind::login, fields.busy);
    space(12.0f);
    const InputResult password = input_field(fields.password, "Пароль", InputKind::password,
                                             &fields.password_visible, fields.busy);
    if (login.edited || password.edited) {
      // A code asked for belongs to the login and password it was asked for.
      fields.code_field_shown = false;
      fields.code.clear();
      fields.notice.clear();
    }
    space(12.0f);
    bool submitted = login.submitted || password.submitted;
    if (fields.code_field_shown) {
      submitted |=
          input_field(fields.code, "Код 2FA", InputKind::one_time_code, nullptr, fields.busy)
              .submitted;
      space(12.0f);
    }
    busy_or_notice(fields.busy, fields.notice);
    const bool enabled = sign_in_enabled(fields);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = wide_button(
        "Войти", {Face::sign_in_button, palette::white, palette::accent, rgb(0x0096D0)});
    ImGui::EndDisabled();
    actions.sign_in = enabled && (clicked || submitted);
    space(12.0f);
    ImGui::BeginDisabled(fields.busy);
    actions.yandex = wide_button("Войти через Яндекс",
                                 {Face::tab, palette::text, palette::white, rgb(0xF2F7FC), 1.0f});
    ImGui::EndDisabled();
    space(16.0f);
    constexpr std::string_view forgot = "Забыли пароль?";
    centre(ImGui::CalcTextSize(forgot.data(), forgot.data() + forgot.size()).x, content);
    actions.lost_password = link(forgot);
  });
  return actions;
}

void two_factor_dialog(App& app) {
  bool confirm = false;
  bool cancel = false;
  card("Подтверждение входа через Яндекс", [&] {
    label("Введите код из приложения-аутентификатора.");
    const InputResult code = input_field(app.one_time_code, "Код 2FA", InputKind::one_time_code,
                                         nullptr, app.sign_in_busy);
    if (!app.notice.empty()) label(app.notice, palette::alarm);
    const bool enabled = !app.sign_in_busy && !blank(app.one_time_code.view());
    ImGui::BeginDisabled(!enabled);
    confirm = primary_button("Подтвердить");
    ImGui::EndDisabled();
    confirm = enabled && (confirm || code.submitted);
    ImGui::SameLine();
    ImGui::BeginDisabled(app.sign_in_busy);
    cancel = plain_button("Отмена");
    ImGui::EndDisabled();
  });
  space(8.0f);
  if (confirm && app.pending_challenge) {
    app.send_yandex_sign_in({worker::command::YandexChallengeCode{
        app.pending_challenge->clone(),
        common::Secret::from(common::trim_white_space(app.one_time_code.view()))}});
  } else if (cancel) {
    app.pending_challenge.reset();
    app.one_time_code.clear();
    app.notice.clear();
  }
}

void retry_button(std::string_view title, const std::string& reason, worker::CommandSender& queue,
                  SessionPhase& phase) {
  bool retry = false;
  card(title, [&] {
    label(reason);
    retry = plain_button("Повторить");
  });
  space(8.0f);
  // A full queue leaves the card as it is, without a notice.
  if (retry && queue.try_send(worker::command::RetrySession{})) {
    phase = session_phase::Restoring{};
  }
}

void yandex_top_bar(std::optional<yandex::YandexLogin>& window) {
  heading("Вход через Яндекс");
  ImGui::SameLine();
  if (plain_button("Отмена")) window.reset();
}

void sign_in_view(App& app) {
  if (std::holds_alternative<session_phase::Restoring>(app.session_phase)) {
    waiting_screen();
  } else if (const auto* failed = std::get_if<session_phase::RestoreFailed>(&app.session_phase)) {
    const std::string reason = failed->reason;  // the phase may change while it is drawn
    retry_button("Вход в Tarvik", reason, app.command_queue(), app.session_phase);
  } else if (app.yandex_window) {
    yandex_top_bar(app.yandex_window);
  } else if (app.pending_challenge) {
    two_factor_dialog(app);
  } else {
    sign_in_screen(app);
  }
}

}  // namespace desktop
