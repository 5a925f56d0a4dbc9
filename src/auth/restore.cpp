// The session check: the saved session, refreshed when its access token is
// about to expire, and confirmed by the user call.

#include <limits>

#include "auth/secret_json.hpp"
#include "auth/session.hpp"

namespace auth {

namespace {

// Decides whether the saved session still works and, if it does, builds the Cabinet from it.
// check_session loads the session, trades the refresh token for a new pair when the access token
// has little time left, then asks the service for the user. Both network calls go through
// check_call, which turns a failed send, a refused status or an unreadable body into a NoSession
// outcome, and no_session_text turns that outcome into a message. Nothing here deletes the stored
// session: it stays as it was or is replaced by a refreshed one.
constexpr std::string_view no_contact = "Не удалось связаться с Tarvik для проверки входа";
constexpr std::string_view unreadable = "Не удалось прочитать ответ Tarvik при проверке входа";
constexpr std::string_view rejected = "Tarvik отклонил сессию. Войдите заново";
constexpr std::string_view temporary = "Tarvik временно не подтвердил сохранённый вход";
constexpr std::string_view expired = "Сессия истекла. Войдите в Tarvik заново";
constexpr std::string_view not_saved = "Не удалось сохранить обновлённую сессию Tarvik";
constexpr std::string_view no_cabinet = "Tarvik не вернул кабинет пользователя";
constexpr std::string_view bad_address = "Tarvik вернул недопустимый адрес кабинета";
constexpr std::string_view keychain_unreadable =
    "Не удалось прочитать сохранённый вход из хранилища учётных данных";
constexpr std::string_view sign_in_first = "Войдите в кабинет Tarvik";

using Outcome = NoSession;

Outcome failed(std::string_view reason) { return Failed{std::string(reason)}; }

// The outcome of a refused answer; nothing when the status is a success.
std::optional<Outcome> judge(Answer& answer) {
  const long status = answer.status();
  if (status >= 200 && status <= 299) return std::nullopt;
  std::optional<std::string> code;
  // Only these two statuses need the body: 401 is a rejection whatever the body says, and without
  // a code session_rejection calls the rest temporary. A body that is unreadable, not an object or
  // without a string "error" leaves the code empty, so it counts as temporary too.
  if (status == 400 || status == 403) {
    auto body = detail::read_body_json(answer);
    if (body && body->is_object()) {
      auto it = body->find("error");
      if (it != body->end() && it->is_string()) code = it->get<std::string>();
    }
  }
  // For example, 403 with {"error":"error_token_revoked"} ends in SignedOut, while 500 falls
  // through to Failed.
  if (session_rejection(status, code) == Rejection::Rejected) {
    return SignedOut{std::string(rejected)};
  }
  return failed(temporary);
}

// One call of the session check, read as T under the answer rules.
template <class T>
std::expected<T, Outcome> check_call(Request request, const common::Deadline& deadline) {
  auto answer = std::move(request).send(deadline);
  if (!answer) return std::unexpected(failed(no_contact));
  // Must come before read_json: a success status returns from judge with the body still unread, so
  // the record can be read from it.
  if (auto refused = judge(*answer)) return std::unexpected(std::move(*refused));
  auto record = read_json<T>(*answer);
  if (!record) return std::unexpected(failed(unreadable));
  return std::move(*record);
}

std::expected<Session, Outcome> refresh(const SessionServices& services,
                                        const common::Secret& refresh_token,
                                        const common::Deadline& deadline) {
  auto body = detail::refresh_body(refresh_token);
  if (!body) return std::unexpected(failed(no_contact));
  Request request = services.client.request("POST", service_origin() + "/auth/jwt/refresh");
  request.json(std::move(*body));
  auto tokens = check_call<Tokens>(std::move(request), deadline);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // The new pair is stored before its access token is used, so a successful return means the
  // keychain already holds it. If the write fails, the whole check fails although the service did
  // issue tokens.
  auto saved = save_session(services.keychain, std::move(*tokens), services.now);
  if (!saved) return std::unexpected(failed(not_saved));
  return std::move(*saved);
}

std::expected<User, Outcome> user_call(const SessionServices& services,
                                       const common::Secret& access,
                                       const common::Deadline& deadline) {
  Request request = services.client.request("GET", service_origin() + "/auth/user");
  request.authorization(jwt_authorization(access));
  return check_call<User>(std::move(request), deadline);
}

}  // namespace

// Secrets are wiped as they go out of scope.
std::expected<Cabinet, NoSession> check_session(const SessionServices& services,
                                                const common::Deadline& deadline) {
  auto session = load_session(services.keychain);
  if (!session) {
    // An unreadable keychain is kept apart from a missing or damaged session, because only the
    // latter means that the user has to sign in again.
    if (session.error().kind == LoadError::Kind::Unavailable) {
      return std::unexpected(KeychainUnreadable{});
    }
    return std::unexpected(SignedOut{session.error().note});
  }
  const std::int64_t now = services.now();
  // A refresh limit equal to the current second already counts as expired, and no request is sent.
  if (session->refresh_until <= now) return std::unexpected(SignedOut{std::string(expired)});
  constexpr std::int64_t margin = 120;
  common::Secret access;
  // The first test guards the second: close to the largest int64 value, now + margin would
  // overflow, so the token is refreshed instead. With now = 1000, an access_until of 1120 leads to
  // a refresh and 1121 keeps the saved token.
  if (now > std::numeric_limits<std::int64_t>::max() - margin ||
      session->access_until <= now + margin) {
    auto refreshed = refresh(services, session->refresh, deadline);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    access = std::move(refreshed->access);
  } else {
    access = std::move(session->access);
  }
  // Has to follow the refresh, which borrows this token by reference; the user call needs only the
  // access token.
  session->refresh.clear();
  auto user = user_call(services, access, deadline);
  if (!user) return std::unexpected(std::move(user.error()));
  // The record reader insists that both ids are present but accepts zero, so zero is turned away
  // here.
  if (user->user_id == 0 || user->client.client_id == 0) return std::unexpected(failed(no_cabinet));
  auto root = cabinet_root(user->client.host.name);
  if (!root) return std::unexpected(failed(bad_address));
  return Cabinet(std::move(access), std::move(*root), services.client, user->client.client_id);
}

std::string no_session_text(const NoSession& outcome) {
  // A SignedOut without a note, as load_session gives when nothing is stored, falls back to the
  // plain sign-in request. An outcome that is neither SignedOut nor Failed gets the keychain text.
  if (const auto* out = std::get_if<SignedOut>(&outcome)) {
    return out->note.value_or(std::string(sign_in_first));
  }
  if (const auto* failure = std::get_if<Failed>(&outcome)) return failure->reason;
  return std::string(keychain_unreadable);
}

Rejection session_rejection(long status, std::optional<std::string_view> code) {
  if (status == 401) return Rejection::Rejected;
  if (!code) return Rejection::Temporary;
  // Strips the prefix however often it is repeated, so "error_token_expired" and
  // "error_error_token_expired" both match "token_expired". The match is exact and case-sensitive,
  // and an unknown code stays temporary.
  std::string_view rest = *code;
  while (rest.starts_with("error_")) rest.remove_prefix(6);
  for (std::string_view refused : {"reload", "forbidden", "token_expired", "token_revoked",
                                   "invalid_token", "user_inactive", "invalid_token_type"}) {
    if (rest == refused) return Rejection::Rejected;
  }
  return Rejection::Temporary;
}

}  // namespace auth

std::optional<auth::User> common::json::Record<auth::User>::read(const Value& value) {
  auth::User user;
  ObjectReader top(value, {"userId", "client"}, UnknownKeys::skip);
  top.required("userId", user.user_id);
  const Value* client = top.required("client");
  // Each level is checked before the next one is opened, because the nested reader dereferences
  // the pointer that this level returned.
  if (!top.ok()) return std::nullopt;
  ObjectReader cabinet(*client, {"clientId", "host"}, UnknownKeys::skip);
  cabinet.required("clientId", user.client.client_id);
  const Value* host = cabinet.required("host");
  if (!cabinet.ok()) return std::nullopt;
  ObjectReader address(*host, {"name"}, UnknownKeys::skip);
  address.required("name", user.client.host.name);
  if (!address.ok()) return std::nullopt;
  return user;
}
