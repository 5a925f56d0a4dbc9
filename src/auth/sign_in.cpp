// Password sign-in and sign-out: the session obtained and stored, or told to
// the service and deleted. The window's signed-in state follows from the
// session restore that runs after a sign-in.

#include "auth/sign_in.hpp"
#include "auth/secret_json.hpp"
#include "common/text.hpp"
#include "platform/open_url.hpp"

namespace auth {

namespace {

// The helpers below do the service and keychain work and return a value or a message for the user;
// the public functions wrap them. A sign-in builds its body, sends it and, on a 2xx answer, reads
// the tokens and saves them. A sign-out reads the saved session, tells the service and only then
// deletes the keychain item. The request is bounded by the caller's deadline.
constexpr std::string_view unreachable = "Сервер входа Tarvik недоступен";
constexpr std::string_view refused = "Вход в Tarvik не выполнен. Проверьте логин, пароль и код";
constexpr std::string_view logout_unconfirmed = "Tarvik не подтвердил выход. Повторите позже";

// {"code":…|null,"login":…,"password":…}; nothing when a text is not UTF-8.
std::optional<common::Secret> sign_in_body(std::string_view login, const common::Secret& password,
                                           const common::Secret& code) {
  // Checked before the texts are trimmed, measured or quoted, so a bad one stops the attempt
  // before any request is built.
  if (!common::is_utf8(login) || !common::is_utf8(password.view()) ||
      !common::is_utf8(code.view())) {
    return std::nullopt;
  }
  const std::string_view trimmed_login = common::trim_white_space(login);
  const std::string_view trimmed_code = common::trim_white_space(code.view());
  // Must add up to what the appends below write; 4 is the length of null. With login ab, password
  // xyz and no code it is 30 + 4 + 4 + 5 = 43.
  const std::size_t size = std::string_view(R"({"code":,"login":,"password":})").size() +
                           (trimmed_code.empty() ? 4 : detail::quoted_size(trimmed_code)) +
                           detail::quoted_size(trimmed_login) +
                           detail::quoted_size(password.view());
  common::Secret body(size);
  body.append(R"({"code":)");
  // A code of blanks only also goes out as null. The test must stay the same as in the size above.
  // The password is sent untrimmed, since its blanks may belong to it.
  if (trimmed_code.empty()) {
    body.append("null");
  } else {
    detail::append_quoted(body, trimmed_code);
  }
  body.append(R"(,"login":)");
  detail::append_quoted(body, trimmed_login);
  body.append(R"(,"password":)");
  detail::append_quoted(body, password.view());
  body.append("}");
  return body;
}

// Whether a refusing answer asks for the one-time code.
bool asks_for_code(Answer& answer) {
  // An unreadable body counts as no request for a code, so the caller falls back to the general
  // refusal.
  auto body = read_json<common::json::Value>(answer);
  if (!body || !body->is_object()) return false;
  auto it = body->find("error");
  const bool asks = it != body->end() && it->is_string() &&
                    (*it == "2fa_required" || *it == "error_2fa_required");
  // The iterator points into the body, so the answer is worked out before the texts are wiped.
  detail::wipe_texts(*body);
  return asks;
}

// The outcome of one sign-in attempt, or a message.
common::Result<SignInStep> attempt(const SessionServices& services, std::string_view login,
                             const common::Secret& password, const common::Secret& code,
                             const common::Deadline& deadline) {
  auto body = sign_in_body(login, password, code);
  if (!body) return common::fail(std::string(refused));
  Request request = services.client.request("POST", service_origin() + "/auth/jwt/login");
  request.json(std::move(*body));
  auto answer = std::move(request).send(deadline);
  if (!answer) return common::fail(std::string(unreachable));
  // A 500 is a refusal just like a 401; only the error name in the body separates a code request
  // from a failed sign-in.
  if (answer->status() < 200 || answer->status() > 299) {
    if (asks_for_code(*answer)) return SignInStep::code_required;
    return common::fail(std::string(refused));
  }
  auto tokens = read_json<Tokens>(*answer);
  if (!tokens) return std::unexpected(tokens.error());
  // Success is reported only once the session is stored. If saving fails, the user gets that error
  // although the service has already issued tokens.
  auto saved = save_session(services.keychain, std::move(*tokens), services.now);
  if (!saved) return std::unexpected(saved.error());
  return SignInStep::signed_in;
}

// Tells the service that the saved session ends; nothing to tell without one.
common::Status logout(const SessionServices& services, const common::Deadline& deadline) {
  auto session = load_session(services.keychain);
  // Either kind of load error ends here as success, so sign_out goes on to delete the item.
  if (!session) return {};
  auto body = detail::refresh_body(session->refresh);
  if (!body) return common::fail(std::string(logout_unconfirmed));
  Request request = services.client.request("POST", service_origin() + "/auth/jwt/logout");
  request.authorization(jwt_authorization(session->access));
  request.json(std::move(*body));
  auto answer = std::move(request).send(deadline);
  if (!answer) return common::fail(std::string(logout_unconfirmed));
  const long status = answer->status();
  // A 401 passes as told, so a session whose access token is no longer accepted can still be
  // removed here. A 500 does not.
  if ((status < 200 || status > 299) && status != 401) {
    return common::fail(std::string(logout_unconfirmed));
  }
  return {};
}

}  // namespace

common::Result<SignInStep> sign_in(const SessionServices& services, std::string_view login,
                             common::Secret password, common::Secret code,
                             const common::Deadline& deadline) {
  auto result = attempt(services, login, password, code, deadline);
  // The attempt only borrows both secrets, so they are wiped here once for each outcome it
  // returns.
  password.clear();
  code.clear();
  return result;
}

common::Status sign_out(const SessionServices& services, const common::Deadline& deadline) {
  auto told = logout(services, deadline);
  // The logout call needs the stored tokens, so deletion comes last. When it fails the item stays,
  // and the user can try again.
  if (!told) return told;
  return clear(services.keychain, session_account);
}

common::Status open_lost_password_page() { return open_lost_password_page(platform::open_url); }

common::Status open_lost_password_page(const UrlOpener& open) {
  // An empty opener is tested first, because calling an empty std::function throws.
  if (!open || !open(service_origin() + "/application/lostpass")) {
    return common::fail("Не удалось открыть страницу восстановления пароля");
  }
  return {};
}

}  // namespace auth
