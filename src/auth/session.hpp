#pragma once
// The signed-in session: the cabinet with its request builders, the session
// kept in the keychain, and the check of the saved session that every worker
// step starts with.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/client.hpp"
#include "auth/session_state.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "platform/secret_store.hpp"

namespace auth {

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

}  // namespace auth

template <>
struct common::json::Record<auth::Tokens> {
  static std::optional<auth::Tokens> read(const Value& value);
};

template <>
struct common::json::Record<auth::Session> {
  static std::optional<auth::Session> read(const Value& value);
};

template <>
struct common::json::Record<auth::User> {
  static std::optional<auth::User> read(const Value& value);
};
