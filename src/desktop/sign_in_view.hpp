#pragma once
// The sign-in screens that fill the window while nobody is signed in: the
// waiting screen while the saved sign-in is restored, the failure card with
// "Повторить", the bar above the Yandex ID page, the one-time code card of
// a Yandex sign-in, and the sign-in form. Their state is SignInScreen; they
// draw from it, report what the user asked for, and `sign_in_view` applies
// that through the App's try-sends.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/secret.hpp"
#include "messages/commands.hpp"
#include "messages/events.hpp"
#include "platform/shell.hpp"
#include "yandex/yandex.hpp"

namespace desktop {

class App;

namespace session_phase {
struct Restoring {};
struct RestoreFailed {
  std::string reason;
};
struct SignInForm {};
}  // namespace session_phase
using SessionPhase =
    std::variant<session_phase::Restoring, session_phase::RestoreFailed, session_phase::SignInForm>;

// The screens of the sign-in view, as `sign_in_view` chooses them.
enum class SignInPage { waiting, failure, yandex_bar, code_card, form };
// The field that takes the keyboard focus in the next pass.
enum class FocusField { none, login, one_time_code };

struct SignInScreen {
  SessionPhase phase = session_phase::Restoring{};
  std::string login;
  common::Secret password;
  common::Secret one_time_code;
  bool busy = false;  // a sign-in request is on its way
  bool password_visible = false;
  bool code_field_shown = false;
  std::optional<yandex::YandexLogin> yandex_window;  // open while the Yandex page is shown
  std::optional<common::Secret> pending_challenge;
  int page_top = yandex::top_bar_height;  // where the Yandex bar drawn last ends
  // A screen that appears gives its first field the keyboard focus, and so
  // does the form's code field when the service asks for a code: asked for
  // once, taken by the next pass.
  std::optional<SignInPage> drawn_page;  // the screen of the last pass
  FocusField focus = FocusField::none;

  // What a session event clears: busy, the Yandex page, the challenge, the
  // password and the code, the toggle, the code field and a focus not yet
  // taken (the login, the phase and the screen drawn stay).
  void reset();
  // The worker's answers to a sign-in; `notice` is the window's notice line.
  void apply_event(event::SignIn event, std::string& notice);
  void apply_event(event::YandexSignIn event, std::string& notice);
};

// Draws the screen the session phase and the Yandex state choose, and applies
// its actions.
void sign_in_view(App& app);

// Which of the form's actions were used in this pass (only while enabled).
struct SignInActions {
  bool sign_in = false;
  bool yandex = false;
  bool lost_password = false;
};
// The form inside its card, `width` wide; editing the login or the password
// hides the code field and clears the code and the notice.
SignInActions sign_in_form(SignInScreen& screen, std::string& notice,
                           const platform::Texture& logo, float width);

// Whether "Войти" may fire: not busy, a login that is not blank, a password
// that is not empty and, while the code field is shown, a code that is not
// blank.
bool sign_in_enabled(const SignInScreen& screen);

// What the one-time code card was asked for in this pass.
struct CodeActions {
  bool confirm = false;
  bool cancel = false;
};
// The one-time code card of a Yandex sign-in.
CodeActions two_factor_dialog(SignInScreen& screen, const std::string& notice);

// The failure card: the title, the reason and "Повторить", which try-sends
// RetrySession and, once it is queued, sets the phase to Restoring.
void retry_button(std::string_view title, const std::string& reason, worker::CommandSender& queue,
                  SessionPhase& phase);

// The bar above the Yandex ID page: "Отмена" closes and releases the page.
// Returns where the bar ends, for the page to begin below it.
int yandex_top_bar(std::optional<yandex::YandexLogin>& window);

}  // namespace desktop
