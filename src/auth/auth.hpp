#pragma once
// The Tarvik service client and the signed-in session: the one HTTPS client
// of the process, the signed-in cabinet with its request builders, the rules
// by which answers are read, the session kept in the keychain, and the
// session restore that every worker step starts with.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/session_state.hpp"
#include "common/deadline.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "platform/secret_store.hpp"

namespace auth {

// ---- Service HTTP client -------------------------------------------------

// Largest answer body that is read; one byte more is refused.
inline constexpr std::size_t body_limit = 16'777'216;

// "https://" and the service's host name: no port, no path.
std::string service_origin();

// How the client reaches the service. The program uses the defaults; a test
// build gives its own roots and maps the service host to a local port.
struct ClientOptions {
  // PEM roots trusted for TLS; nothing: the built-in web PKI root table.
  std::optional<std::string> roots_pem;
  // Connect-to mappings "HOST:PORT:CONNECT-HOST:CONNECT-PORT".
  std::vector<std::string> connect_to;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds request_limit{30'000};
};

class Request;
class Answer;

// The shared HTTPS client: cheap to copy, safe to use from any thread.
class HttpClient {
 public:
  // A request without body, query or extra headers.
  [[nodiscard]] Request request(std::string method, std::string url) const;

  struct Shared;

 private:
  friend common::Result<HttpClient> client(ClientOptions options);
  explicit HttpClient(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

// The client of the program, or "Не удалось настроить HTTP-клиент Tarvik".
common::Result<HttpClient> client();
common::Result<HttpClient> client(ClientOptions options);

// One request being built. Sending consumes it.
class Request {
 public:
  Request(std::shared_ptr<const HttpClient::Shared> client, std::string method, std::string url);
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

  Request& header(std::string_view name, std::string_view value);
  // The "Authorization" header; its value is never logged and wiped when released.
  Request& authorization(common::Secret value);
  // Appends one query parameter, URL-encoded.
  Request& query(std::string_view key, std::string_view value);
  // A body with the content type "application/json".
  Request& json(common::Secret body);
  Request& json(std::string_view body);

  [[nodiscard]] const std::string& method() const { return method_; }
  [[nodiscard]] const std::string& url() const { return url_; }

  // Sends the request and waits for the head of the answer; the body stays
  // unread. "Нет ответа от API Tarvik" when nothing usable came back.
  common::Result<Answer> send(const common::Deadline& deadline) &&;

 private:
  std::shared_ptr<const HttpClient::Shared> client_;
  std::string method_;
  std::string url_;
  std::vector<std::string> headers_;
  std::optional<common::Secret> authorization_;
  std::optional<common::Secret> body_;
  bool url_broken_ = false;
};

// An answer whose head has arrived. Dropping it abandons the transfer.
class Answer {
 public:
  enum class BodyEnd { complete, stopped, broken };
  // Receives each piece of the body; returning false stops the reading.
  using PieceSink = std::function<bool(std::string_view piece)>;

  struct Transfer;
  explicit Answer(std::unique_ptr<Transfer> transfer);
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  ~Answer();

  [[nodiscard]] long status() const;
  // Reads the body to its end, piece by piece.
  BodyEnd read(const PieceSink& sink);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// How a record is read from a JSON value: by its own `static std::optional<T>
// read(const common::json::Value&)` unless the type specialises this.
template <class T>
struct JsonRecord {
  static std::optional<T> read(const common::json::Value& value) { return T::read(value); }
};

template <>
struct JsonRecord<common::json::Value> {
  static std::optional<common::json::Value> read(const common::json::Value& value) { return value; }
};

namespace detail {
// The body parsed as strict JSON, or the body's failure message.
common::Result<common::json::Value> read_body_json(Answer& answer);
// Overwrites every text inside the value with zero bytes.
void wipe_texts(common::json::Value& value);
std::unexpected<common::Error> unexpected_format();
std::unexpected<common::Error> http_status(long status);
// {"refreshToken":…} in a wiped buffer; nothing when the token is not UTF-8.
std::optional<common::Secret> refresh_body(const common::Secret& refresh_token);
}  // namespace detail

// Reads the body of an answer whose status the caller has judged.
template <class T>
common::Result<T> read_json(Answer& answer) {
  auto value = detail::read_body_json(answer);
  if (!value) return std::unexpected(value.error());
  std::optional<T> record = JsonRecord<T>::read(*value);
  if constexpr (!std::is_same_v<T, common::json::Value>) detail::wipe_texts(*value);
  if (!record) return detail::unexpected_format();
  return std::move(*record);
}

// Sends the request; a status outside 200..299 is refused without reading the body.
template <class T>
common::Result<T> fetch_json(Request request, const common::Deadline& deadline) {
  auto answer = std::move(request).send(deadline);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status() < 200 || answer->status() > 299) return detail::http_status(answer->status());
  return read_json<T>(*answer);
}

// ---- Signed-in cabinet ---------------------------------------------------

class Cabinet {
 public:
  Cabinet(common::Secret access_token, std::string root, HttpClient client, std::uint64_t number)
      : access_token_(std::move(access_token)),
        root_(std::move(root)),
        client_(std::move(client)),
        number_(number) {}

  // A request for a path relative to the cabinet root ("api/order/").
  [[nodiscard]] common::Result<Request> request(std::string method, std::string_view path) const;
  // A request for a path of the support API ("chat/list").
  [[nodiscard]] common::Result<Request> support_request(std::string method,
                                                        std::string_view path) const;

  [[nodiscard]] const common::Secret& access_token() const { return access_token_; }
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const HttpClient& client() const { return client_; }
  [[nodiscard]] std::uint64_t number() const { return number_; }

 private:
  common::Secret access_token_;
  std::string root_;
  HttpClient client_;
  std::uint64_t number_;
};

// The "Authorization" value of an access token.
common::Secret jwt_authorization(const common::Secret& access_token);

// A request for an absolute URL carrying the cabinet's "Authorization" header.
common::Result<Request> authorized_request(const Cabinet& cabinet, std::string method,
                                           std::string url);

// ---- Saved session -------------------------------------------------------

inline constexpr std::string_view session_account = "jwt-session";

// Unix time in whole seconds (UTC); tests give their own.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

// The answer of the sign-in and refresh calls.
struct Tokens {
  common::Secret access_token;
  common::Secret refresh_token;
  std::string token_type;
  std::int64_t access_expires_in = 0;
  std::int64_t refresh_expires_in = 0;
};

template <>
struct JsonRecord<Tokens> {
  static std::optional<Tokens> read(const common::json::Value& value);
};

// The session kept in the keychain item.
struct Session {
  common::Secret access;
  common::Secret refresh;
  std::int64_t access_until = 0;
  std::int64_t refresh_until = 0;
};

struct LoadError {
  enum class Kind { SignedOut, Unavailable };
  Kind kind = Kind::SignedOut;
  std::optional<std::string> note;  // only for SignedOut
};

common::Result<platform::SecretEntry> session_entry(platform::SecretStore& keychain);
std::expected<Session, LoadError> load_session(platform::SecretStore& keychain);
common::Result<Session> save_session(platform::SecretStore& keychain, Tokens tokens,
                                     const UnixClock& now = unix_now);
// Deletes the program's keychain item of the account; a missing item is success.
common::Status clear(platform::SecretStore& keychain, std::string_view account);

// ---- Session restore -----------------------------------------------------

struct Host {
  std::string name;
};
struct CabinetInfo {
  std::uint64_t client_id = 0;
  Host host;
};
struct User {
  std::uint64_t user_id = 0;
  CabinetInfo client;
};

template <>
struct JsonRecord<User> {
  static std::optional<User> read(const common::json::Value& value);
};

enum class Rejection { Rejected, Temporary };

Rejection session_rejection(long status, std::optional<std::string_view> code);

// The cabinet's API root checked against the service origin, ending in "/",
// or "Tarvik вернул недопустимый адрес кабинета".
common::Result<std::string> cabinet_root(std::string_view text);

// What the restore needs from the program around it.
struct SessionServices {
  HttpClient client;
  platform::SecretStore& keychain;
  std::filesystem::path data_dir;
  UnixClock now = unix_now;
};

// Why the saved session gives no cabinet.
using NoSession = std::variant<SignedOut, KeychainUnreadable, Failed>;

// The cabinet of the saved session, refreshed when its access token is about
// to expire, or why there is none.
std::expected<Cabinet, NoSession> check_session(const SessionServices& services,
                                                const common::Deadline& deadline);
// The journal's and the worker's message for the missing session.
std::string no_session_text(const NoSession& reason);

// ---- Password sign-in and sign-out ---------------------------------------

// Signs in with the login, the password as typed and the one-time code, and
// stores the session: true when the one-time code is required, false when
// signed in, or the message. The secrets are wiped before it returns.
common::Result<bool> sign_in(const SessionServices& services, std::string_view login,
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
