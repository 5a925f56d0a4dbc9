#pragma once
// The sign-in screens that fill the window while nobody is signed in: the
// waiting screen while the saved sign-in is restored, the failure card with
// "Повторить", the bar above the Yandex ID page, the one-time code card of
// a Yandex sign-in, and the sign-in form. They read and change App fields
// and only ever try-send commands.

#include <memory>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "desktop/app.hpp"
#include "platform/shell.hpp"
#include "messages/commands.hpp"

namespace desktop {

// Draws the screen the session phase and the Yandex state choose, and applies
// its actions.
void sign_in_view(App& app);

// The App fields the sign-in form shows and edits.
struct SignInFields {
  std::string& login;
  common::Secret& password;
  common::Secret& code;
  bool& password_visible;
  bool& code_field_shown;
  std::string& notice;
  bool busy = false;
  const platform::Texture& logo;
};
// Which of the form's actions were used in this pass (only while enabled).
struct SignInActions {
  bool sign_in = false;
  bool yandex = false;
  bool lost_password = false;
};
// The form inside its card, `width` wide.
SignInActions sign_in_form(const SignInFields& fields, float width);

// Whether "Войти" may fire: not busy, a login that is not blank, a password
// that is not empty and, while the code field is shown, a code that is not
// blank.
bool sign_in_enabled(const SignInFields& fields);

// The one-time code card of a Yandex sign-in.
void two_factor_dialog(App& app);

// The failure card: the title, the reason and "Повторить", which try-sends
// RetrySession and, once it is queued, sets the phase to Restoring.
void retry_button(std::string_view title, const std::string& reason, worker::CommandSender& queue,
                  SessionPhase& phase);

// The bar above the Yandex ID page: "Отмена" closes and releases the page.
void yandex_top_bar(std::optional<yandex::YandexLogin>& window);

}  // namespace desktop
