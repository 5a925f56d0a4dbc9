#pragma once
// Signing in with the password or Yandex ID, signing out, and the
// lost-password page.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "auth/session_state.hpp"
#include "common/deadline.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace auth {

// ---- Password sign-in and sign-out ---------------------------------------

// Signs in with the login, the password as typed and the one-time code, and
// stores the session: signed in, the one-time code required, or the message.
// The secrets are wiped before it returns.
common::Result<SignInStep> sign_in(const SessionServices& services, std::string_view login,
                             common::Secret password, common::Secret code,
                             const common::Deadline& deadline);

// Tells the service and deletes the keychain item.
common::Status sign_out(const SessionServices& services, const common::Deadline& deadline);

// ---- Yandex ID sign-in ----------------------------------------------------

// Sends the Yandex page's code, or the challenge with the one-time code, and
// stores the session: signed in (no step), what the service asks for, or the
// message. The secrets of the grant are wiped before it returns.
common::Result<std::optional<YandexStep>> sign_in_yandex(const SessionServices& services,
                                                         YandexGrant grant,
                                                         const common::Deadline& deadline);

// What a refusing answer of the Yandex sign-in asks for, or the message.
common::Result<YandexStep> yandex_login_error(const common::json::Value& answer);

// Opens a web address in the user's default browser without waiting.
using UrlOpener = std::function<common::Status(const std::string& url)>;

// The service's lost-password page through the given opener (the platform's
// by default), or "Не удалось открыть страницу восстановления пароля".
common::Status open_lost_password_page();
common::Status open_lost_password_page(const UrlOpener& open);

}  // namespace auth
