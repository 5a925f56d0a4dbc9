// Yandex ID sign-in with the service: the Yandex page's code, or the login
// challenge with its one-time code, exchanged for a session that is stored
// like a password sign-in's. The window's signed-in state follows from the
// session restore that runs after it.

#include <algorithm>

#include "auth/sign_in.hpp"
#include "auth/secret_json.hpp"
#include "common/text.hpp"

namespace auth {

namespace {

constexpr std::string_view unreachable = "Сервер входа Tarvik недоступен";
constexpr std::string_view refused = "Вход через Яндекс не выполнен. Начните вход заново";
constexpr std::size_t challenge_size = 43;

// {"code":…} or {"loginChallenge":…,"totp":…}, the values unchanged;
// nothing when a value is not UTF-8.
std::optional<common::Secret> yandex_body(const YandexGrant& grant) {
  if (const auto* code = std::get_if<YandexCode>(&grant)) {
    if (!common::is_utf8(code->code.view())) return std::nullopt;
    common::Secret body(std::string_view(R"({"code":})").size() +
                        detail::quoted_size(code->code.view()));
    body.append(R"({"code":)");
    detail::append_quoted(body, code->code.view());
    body.append("}");
    return body;
  }
  const auto& pending = std::get<YandexChallengeCode>(grant);
  if (!common::is_utf8(pending.challenge.view()) || !common::is_utf8(pending.code.view())) {
    return std::nullopt;
  }
  common::Secret body(std::string_view(R"({"loginChallenge":,"totp":})").size() +
                      detail::quoted_size(pending.challenge.view()) +
                      detail::quoted_size(pending.code.view()));
  body.append(R"({"loginChallenge":)");
  detail::append_quoted(body, pending.challenge.view());
  body.append(R"(,"totp":)");
  detail::append_quoted(body, pending.code.view());
  body.append("}");
  return body;
}

bool challenge_text(std::string_view text) {
  return text.size() == challenge_size && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

// The challenge inside `params` of a "2fa_required" answer.
common::Result<YandexStep> challenge_of(const common::json::Value& answer) {
  auto params = answer.find("params");
  if (params != answer.end() && params->is_object()) {
    auto challenge = params->find("loginChallenge");
    if (challenge != params->end() && challenge->is_string() &&
        challenge_text(challenge->get_ref<const std::string&>())) {
      return YandexStep{YandexChallenge{
          common::Secret::from(challenge->get_ref<const std::string&>())}};
    }
  }
  return common::fail("Tarvik не вернул данные для подтверждения входа");
}

// The outcome of one step: signed in (nothing), what the service asks for, or a message.
common::Result<std::optional<YandexStep>> attempt(const SessionServices& services,
                                                  const YandexGrant& grant,
                                                  const common::Deadline& deadline) {
  auto body = yandex_body(grant);
  if (!body) return common::fail(std::string(refused));
  Request request = services.client.request("POST", service_origin() + "/auth/jwt/login/yandex");
  request.json(std::move(*body));
  auto answer = std::move(request).send(deadline);
  if (!answer) return common::fail(std::string(unreachable));
  if (answer->status() < 200 || answer->status() > 299) {
    auto value = read_json<common::json::Value>(*answer);
    // A body that cannot be read counts as none.
    common::json::Value refusal = value ? std::move(*value) : common::json::Value();
    auto step = yandex_login_error(refusal);
    detail::wipe_texts(refusal);
    if (!step) return std::unexpected(step.error());
    return std::optional<YandexStep>(std::move(*step));
  }
  auto tokens = read_json<Tokens>(*answer);
  if (!tokens) return std::unexpected(tokens.error());
  auto saved = save_session(services.keychain, std::move(*tokens), services.now);
  if (!saved) return std::unexpected(saved.error());
  return std::optional<YandexStep>();
}

}  // namespace

common::Result<YandexStep> yandex_login_error(const common::json::Value& answer) {
  if (!answer.is_object()) return common::fail(std::string(refused));
  auto error = answer.find("error");
  if (error == answer.end() || !error->is_string()) return common::fail(std::string(refused));
  std::string_view name = error->get_ref<const std::string&>();
  while (name.starts_with("error_")) name.remove_prefix(std::string_view("error_").size());
  if (name == "2fa_required") return challenge_of(answer);
  if (name == "wrong_2fa_required") return YandexStep{YandexWrongCode{}};
  if (name == "device_blocked") {
    return common::fail("Вход временно заблокирован Tarvik. Повторите позже");
  }
  if (name == "device_not_verified") {
    return common::fail(
        "Подтвердите устройство по письму Tarvik и снова нажмите «Войти через Яндекс»");
  }
  return common::fail(std::string(refused));
}

common::Result<std::optional<YandexStep>> sign_in_yandex(const SessionServices& services,
                                                         YandexGrant grant,
                                                         const common::Deadline& deadline) {
  auto result = attempt(services, grant, deadline);
  // The secrets of the step are wiped as the grant is replaced here.
  grant = YandexCode{};
  return result;
}

}  // namespace auth
