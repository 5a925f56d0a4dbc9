#pragma once
// The signed-in state that the session restore reports to the window.

#include <optional>
#include <string>
#include <variant>

#include "common/secret.hpp"
#include "config/config.hpp"

namespace auth {

// Where a password sign-in attempt ended.
enum class SignInStep { signed_in, code_required };

// The user must sign in; the note is shown as the sign-in form's notice.
struct SignedOut {
  std::optional<std::string> note;
  bool operator==(const SignedOut&) const = default;
};
// The keychain could not be read at all.
struct KeychainUnreadable {
  bool operator==(const KeychainUnreadable&) const = default;
};
// The session could not be confirmed now.
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
// Signed in; the settings are what the window shows for this cabinet.
struct SignedIn {
  config::Settings settings;
  bool operator==(const SignedIn&) const = default;
};

using SessionState = std::variant<SignedOut, KeychainUnreadable, Failed, SignedIn>;

// What a refusing Yandex ID sign-in answer asks for: the one-time code of
// the login challenge, or a new try of a wrong code.
struct YandexChallenge {
  common::Secret challenge;
};
struct YandexWrongCode {};
using YandexStep = std::variant<YandexChallenge, YandexWrongCode>;

// What one Yandex ID sign-in step sends: the authorization code of the
// Yandex page, or the pending login challenge with the one-time code.
struct YandexCode {
  common::Secret code;
};
struct YandexChallengeCode {
  common::Secret challenge;
  common::Secret code;
};
using YandexGrant = std::variant<YandexCode, YandexChallengeCode>;

}  // namespace auth
