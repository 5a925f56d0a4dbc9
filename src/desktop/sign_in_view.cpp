// The sign-in screens.

#include "desktop/sign_in_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "desktop/app.hpp"
#include "common/text.hpp"
#include "desktop/input_row.hpp"
#include "desktop/logo.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr float form_width = 470.0f;
// Taken off both sides: a form 470 wide leaves 470 - 2 * 30 = 410 for its content, the width in
// which the logo and the link are centred.
constexpr float card_margin = 30.0f;

// White space alone counts as blank, so a login or code of spaces does not enable its button.
bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

// Whether `field` takes the focus in this pass.
Focus focus_of(const SignInScreen& screen, FocusField field) {
  return screen.focus == field ? Focus::take : Focus::keep;
}

// The page `sign_in_view` draws, in the order of its choice.
SignInPage page_of(const SignInScreen& screen) {
  // The order is the priority: the session phases hide an open Yandex window, and the window hides
  // a pending challenge. Whatever remains falls through to the form.
  if (std::holds_alternative<session_phase::Restoring>(screen.phase)) return SignInPage::waiting;
  if (std::holds_alternative<session_phase::RestoreFailed>(screen.phase)) {
    return SignInPage::failure;
  }
  if (screen.yandex_window) return SignInPage::yandex_bar;
  if (screen.pending_challenge) return SignInPage::code_card;
  return SignInPage::form;
}

// The first field of a page drawn for the first time since another one.
FocusField first_field(SignInPage page) {
  switch (page) {
    case SignInPage::form:
      return FocusField::login;
    case SignInPage::code_card:
      return FocusField::one_time_code;
    default:
      return FocusField::none;
  }
}

void waiting_screen() {
  // Measured once, before centre moves the cursor, because the space ImGui reports shrinks as the
  // cursor goes right.
  const float width = ImGui::GetContentRegionAvail().x;
  space(30.0f);
  centre(32.0f, width);
  spinner(16.0f);
  constexpr std::string_view text = "Восстанавливаем вход в Tarvik…";
  centre(text_width(text), width);
  label(text);
}

void logo_and_title(const platform::Texture& logo, float width) {
  if (logo.id != nullptr) {
    centre(tarvik_logo_width, width);
    ImGui::Image(logo.id, {tarvik_logo_width, tarvik_logo_height});
  }
  space(8.0f);
  constexpr std::string_view title = "Авторизация";
  float title_width = 0.0f;
  {
    // The title is measured in its own face, the one it is drawn with below; in the default face
    // the width, and so the centring, would be off.
    StyleScope style;
    style.face(Face::sign_in_title);
    title_width = text_width(title);
  }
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
  SignInScreen& screen = app.screen<SignInScreen>();
  if (actions.sign_in) {
    // Copies as typed: the worker trims.
    const bool sent = app.send_command(worker::command::SignIn{
        screen.login, screen.password.clone(), screen.one_time_code.clone()});
    // If the command was not sent the form stays usable for another try. The password is hidden
    // again in either case.
    screen.busy = sent;
    screen.password_visible = false;
  }
  if (actions.yandex) {
    auto opened = app.open_yandex_sign_in();
    if (!opened) {
      app.notice = opened.error().message;
    } else {
      screen.yandex_window = std::move(*opened);  // an open page is released first
      // Once the window is open the typed password and code are wiped; after an error they stay,
      // so the user can go on with the form.
      screen.password.clear();
      screen.one_time_code.clear();
      screen.code_field_shown = false;
      app.notice.clear();
      // This pass has already drawn the form; the bar is chosen by page_of in the next one.
      app.request_repaint();
    }
  }
  if (actions.lost_password) {
    if (auto opened = app.open_lost_password_page(); !opened) {
      app.notice = opened.error().message;
    }
  }
}

void sign_in_screen(App& app) {
  const float available = ImGui::GetContentRegionAvail().x;
  const float width = std::min(available, form_width);
  // With 1000 available and a spacing of 8 the offset is (1000 - 470) / 2 - 8 = 257. With 300
  // available the form is 300 wide, and max turns the -8 into 0.
  const float offset = std::max(0.0f, (available - width) / 2.0f - ImGui::GetStyle().ItemSpacing.x);
  space(24.0f);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  const SignInActions actions =
      sign_in_form(app.screen<SignInScreen>(), app.notice, app.tarvik_logo, width);
  apply_form_actions(app, actions);
}

void apply_code_actions(App& app, const CodeActions& actions) {
  SignInScreen& screen = app.screen<SignInScreen>();
  if (actions.confirm && screen.pending_challenge) {
    // The challenge is cloned, not moved, so it is still there for another try after a wrong code.
    // The code is trimmed here, unlike the form's, which is sent as typed.
    app.send_yandex_sign_in({worker::command::YandexChallengeCode{
        screen.pending_challenge->clone(),
        common::Secret::from(common::trim_white_space(screen.one_time_code.view()))}});
  } else if (actions.cancel) {
    screen.pending_challenge.reset();
    screen.one_time_code.clear();
    app.notice.clear();
  }
}

}  // namespace

// The login, the phase and the drawn page are left alone, so the user does not have to type the
// login again.
void SignInScreen::reset() {
  busy = false;
  yandex_window.reset();
  pending_challenge.reset();
  password.clear();
  one_time_code.clear();
  password_visible = false;
  code_field_shown = false;
  focus = FocusField::none;
}

void SignInScreen::apply_event(event::SignIn event, std::string& notice) {
  if (!event.step) {
    busy = false;
    notice = event.step.error().message;
  } else if (*event.step == auth::SignInStep::code_required) {
    // The login and password stay, since the next sign-in sends them again together with the code.
    busy = false;
    code_field_shown = true;
    focus = FocusField::one_time_code;
    notice.clear();
  } else {
    // Busy lasts until the Session event of the cycle that follows.
    code_field_shown = false;
    password_visible = false;
    password.clear();
    one_time_code.clear();
    // Makes page_of choose the waiting page from the next pass on.
    phase = session_phase::Restoring{};
  }
}

void SignInScreen::apply_event(event::YandexSignIn event, std::string& notice) {
  // Done for each outcome, so a code just tried, right or wrong, is not left in the field.
  one_time_code.clear();
  if (!event.step) {
    busy = false;
    pending_challenge.reset();
    notice = event.step.error().message;
  } else if (!*event.step) {
    pending_challenge.reset();
    phase = session_phase::Restoring{};
  } else if (auto* challenge = std::get_if<auth::YandexChallenge>(&**event.step)) {
    busy = false;
    pending_challenge.reset();  // the older one is wiped first
    pending_challenge.emplace(std::move(challenge->challenge));
    notice.clear();
  } else {
    // The pending challenge is kept, so the code card stays and takes another code.
    busy = false;
    notice = "Неверный код. Попробуйте ещё раз";
  }
}

bool sign_in_enabled(const SignInScreen& screen) {
  // The password is tested for being empty, not blank, because spaces may be part of it.
  return !screen.busy && !blank(screen.login) && !screen.password.empty() &&
         (!screen.code_field_shown || !blank(screen.one_time_code.view()));
}

SignInActions sign_in_form(SignInScreen& screen, std::string& notice,
                           const platform::Texture& logo, float width) {
  SignInActions actions;
  const FrameStyle look{.rounding = 20.0f, .margin = {card_margin, card_margin}, .width = width};
  frame(look, [&] {
    const float content = width - 2.0f * card_margin;
    logo_and_title(logo, content);
    space(26.0f);
    const InputResult login = input_field(screen.login, "Логин", InputKind::login, screen.busy,
                                          focus_of(screen, FocusField::login));
    space(12.0f);
    const InputResult password = input_field(screen.password, "Пароль", InputKind::password,
                                             &screen.password_visible, screen.busy);
    // Runs before the code field is drawn, so after an edit the field is gone in this same pass
    // and the button no longer waits for a code.
    if (login.edited || password.edited) {
      // A code asked for belongs to the login and password it was asked for.
      screen.code_field_shown = false;
      screen.one_time_code.clear();
      notice.clear();
    }
    space(12.0f);
    bool submitted = login.submitted || password.submitted;
    if (screen.code_field_shown) {
      // `|=` evaluates its right side even when `submitted` is already true. With `||` the field
      // would not be drawn in a pass where the login or password was submitted.
      submitted |= input_field(screen.one_time_code, "Код 2FA", InputKind::one_time_code, nullptr,
                               screen.busy, focus_of(screen, FocusField::one_time_code))
                       .submitted;
      space(12.0f);
    }
    busy_or_notice(screen.busy, notice);
    const bool enabled = sign_in_enabled(screen);
    bool clicked = false;
    {
      DisabledScope off(!enabled);
      clicked = wide_button(
          "Войти", {Face::sign_in_button, palette::white, palette::accent, rgb(0x0096D0)});
    }
    // Disabling the button does not stop a submit from a text field, so `enabled` is tested again
    // here.
    actions.sign_in = enabled && (clicked || submitted);
    space(12.0f);
    {
      DisabledScope off(screen.busy);
      actions.yandex = wide_button(
          "Войти через Яндекс", {Face::tab, palette::text, palette::white, rgb(0xF2F7FC), 1.0f});
    }
    space(16.0f);
    constexpr std::string_view forgot = "Забыли пароль?";
    centre(text_width(forgot), content);
    actions.lost_password = link(forgot);
  });
  return actions;
}

CodeActions two_factor_dialog(SignInScreen& screen, const std::string& notice) {
  CodeActions actions;
  card("Подтверждение входа через Яндекс", [&] {
    label("Введите код из приложения-аутентификатора.");
    const InputResult code =
        input_field(screen.one_time_code, "Код 2FA", InputKind::one_time_code, nullptr,
                    screen.busy, focus_of(screen, FocusField::one_time_code));
    if (!notice.empty()) label(notice, palette::alarm);
    const bool enabled = !screen.busy && !blank(screen.one_time_code.view());
    {
      DisabledScope off(!enabled);
      actions.confirm = primary_button("Подтвердить");
    }
    // A submit from the field counts as a click, under the same condition as the button.
    actions.confirm = enabled && (actions.confirm || code.submitted);
    ImGui::SameLine();
    // Lasts to the end of the lambda and so covers "Отмена": a challenge cannot be dropped while
    // its code is being checked.
    DisabledScope off(screen.busy);
    actions.cancel = plain_button("Отмена");
  });
  space(8.0f);
  return actions;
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

int yandex_top_bar(std::optional<yandex::YandexLogin>& window) {
  // The group makes the heading and the button one item, so the rectangle read below covers the
  // taller of the two.
  ImGui::BeginGroup();
  heading("Вход через Яндекс");
  ImGui::SameLine();
  if (plain_button("Отмена")) window.reset();
  ImGui::EndGroup();
  // ImGui gives screen coordinates; taking off the viewport's position makes them relative to the
  // window. A bottom of 40.2 becomes ceil 41, plus 1 = 42, so the result always lies below the
  // bar.
  const float bottom = ImGui::GetItemRectMax().y - ImGui::GetMainViewport()->Pos.y;
  return static_cast<int>(std::ceil(bottom)) + 1;
}

void sign_in_view(App& app) {
  SignInScreen& screen = app.screen<SignInScreen>();
  const SignInPage page = page_of(screen);
  // The first field takes the focus on a change of page alone. A request set by an event on the
  // same page, such as the one for the 2FA code, is therefore kept for this pass.
  if (page != screen.drawn_page) {
    screen.drawn_page = page;
    screen.focus = first_field(page);
  }
  switch (page) {
    case SignInPage::waiting:
      waiting_screen();
      break;
    case SignInPage::failure: {
      // The phase may change while it is drawn.
      const std::string reason = std::get<session_phase::RestoreFailed>(screen.phase).reason;
      retry_button("Вход в Tarvik", reason, app.command_queue(), screen.phase);
      break;
    }
    case SignInPage::yandex_bar:
      screen.page_top = yandex_top_bar(screen.yandex_window);
      break;
    case SignInPage::code_card:
      apply_code_actions(app, two_factor_dialog(screen, app.notice));
      break;
    case SignInPage::form:
      sign_in_screen(app);
      break;
  }
  // Asked for once: a field not drawn in this pass does not take it later.
  screen.focus = FocusField::none;
}

}  // namespace desktop
