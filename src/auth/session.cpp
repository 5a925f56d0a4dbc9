// The session kept in the keychain item "jwt-session": its JSON form, read
// and written only through wiped buffers.

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "auth/session.hpp"
#include "auth/secret_json.hpp"
#include "common/text.hpp"

namespace auth {

namespace {

// Turns token answers into a Session, stores it as JSON in the keychain and reads it back.
// save_session checks the tokens, converts their lifetimes into absolute Unix times and writes the
// text built by session_text; load_session reverses this through the Session record reader. The
// quoting helpers work as a pair: quoted_size measures the buffer in advance and append_quoted
// fills it, so their escaping rules must change together. Load failures come in two kinds, signed
// out and unavailable, and callers act on the difference.
constexpr std::string_view sign_in_again = "Войдите в кабинет Tarvik заново";

// The text of a JSON string member as a wiped buffer.
std::optional<common::Secret> secret_text(const common::json::Value* value) {
  // Accepts null so that the record readers can pass on the result of a member lookup without
  // checking it first.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Bound by reference, so no further plain std::string copy of the secret is made on the way into
  // the buffer.
  const auto& text = value->get_ref<const std::string&>();
  return common::Secret::from(text, text.size());
}

// {"access":…,"refresh":…,"access_until":…,"refresh_until":…}, compact.
std::optional<common::Secret> session_text(const Session& session) {
  // Bytes from 0x20 up that need no escape are copied unchanged by append_quoted, so text that is
  // not UTF-8 would give invalid JSON that load_session could not read back.
  if (!common::is_utf8(session.access.view()) || !common::is_utf8(session.refresh.view())) {
    return std::nullopt;
  }
  const std::string until = fmt::format(",\"access_until\":{},\"refresh_until\":{}}}",
                                        session.access_until, session.refresh_until);
  // Adds up the exact length before anything is appended: the fixed parts, both quoted tokens and
  // the tail, which already holds the closing brace. A change to a key here must be made in the
  // appends below as well.
  const std::size_t size = std::string_view("{\"access\":,\"refresh\":").size() +
                           detail::quoted_size(session.access.view()) +
                           detail::quoted_size(session.refresh.view()) + until.size();
  common::Secret text(size);
  text.append("{\"access\":");
  detail::append_quoted(text, session.access.view());
  text.append(",\"refresh\":");
  detail::append_quoted(text, session.refresh.view());
  text.append(until);
  return text;
}

// Adds a lifetime to a time and stops at the largest int64 value instead of overflowing. With now
// 10 below that maximum and a lifetime of 20, the result is the maximum. Only positive lifetimes
// are guarded, which suits save_session, as it refuses the others first.
std::int64_t saturating_add(std::int64_t now, std::int64_t lifetime) {
  if (lifetime > 0 && now > std::numeric_limits<std::int64_t>::max() - lifetime) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return now + lifetime;
}

std::unexpected<LoadError> signed_out(std::optional<std::string> note) {
  return std::unexpected(LoadError{LoadError::Kind::SignedOut, std::move(note)});
}

std::unexpected<LoadError> unavailable() {
  return std::unexpected(LoadError{LoadError::Kind::Unavailable, std::nullopt});
}

}  // namespace

// Whole seconds since the Unix epoch, the unit in which save_session adds token lifetimes.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace detail {

// Length of the text as a JSON string, quotes included.
std::size_t quoted_size(std::string_view text) {
  std::size_t size = 2;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    size += (c == '"' || c == '\\') ? 2 : byte < 0x20 ? 6 : 1;
  }
  return size;
}

void append_quoted(common::Secret& out, std::string_view text) {
  out.append("\"");
  for (char c : text) {
    // The unsigned value matters: where char is signed, UTF-8 bytes above 0x7F would be negative
    // and be taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', c};
      out.append(std::string_view(escaped, 2));
    } else if (byte < 0x20) {
      out.append(fmt::format("\\u{:04x}", byte));
    } else {
      out.append(std::string_view(&c, 1));
    }
  }
  out.append("\"");
}

std::optional<common::Secret> refresh_body(const common::Secret& refresh_token) {
  if (!common::is_utf8(refresh_token.view())) return std::nullopt;
  const std::string_view head = "{\"refreshToken\":";
  // The extra byte is for the closing brace. For the token abc the size is 16 + 5 + 1 = 22.
  common::Secret body(head.size() + detail::quoted_size(refresh_token.view()) + 1);
  body.append(head);
  detail::append_quoted(body, refresh_token.view());
  body.append("}");
  return body;
}

}  // namespace detail

common::Result<platform::SecretEntry> session_entry(platform::SecretStore& keychain) {
  auto entry = platform::SecretEntry::make(keychain, std::string(config::secret_service),
                                           std::string(session_account));
  if (!entry) return common::fail("Хранилище входа Tarvik недоступно");
  return std::move(*entry);
}

std::expected<Session, LoadError> load_session(platform::SecretStore& keychain) {
  auto entry = session_entry(keychain);
  if (!entry) return unavailable();
  auto text = entry->read();
  if (!text) {
    // A missing item is the ordinary signed-out state and carries no note; other read errors say
    // nothing about the session and are reported as unavailable.
    if (text.error() == platform::SecretError::not_found) return signed_out(std::nullopt);
    return unavailable();
  }
  // Stored text that is not UTF-8, not strict JSON or not a full session record counts as signed
  // out with a note, so a damaged item asks for a new sign-in.
  if (!common::is_utf8(text->view())) return signed_out(std::string(sign_in_again));
  auto value = common::json::parse_strict(text->view());
  if (!value) return signed_out(std::string(sign_in_again));
  auto session = common::json::Record<Session>::read(*value);
  // Runs before the result is tested, so the parsed copies of the tokens are overwritten also when
  // the record is refused.
  detail::wipe_texts(*value);
  if (!session) return signed_out(std::string(sign_in_again));
  return std::move(*session);
}

common::Result<Session> save_session(platform::SecretStore& keychain, Tokens tokens,
                                     const UnixClock& now) {
  // Checked before the keychain is touched, so a bad answer leaves the stored session as it was.
  // The token type must be exactly "JWT", and both lifetimes must be positive.
  if (tokens.token_type != "JWT" || tokens.access_token.empty() || tokens.refresh_token.empty() ||
      tokens.access_expires_in <= 0 || tokens.refresh_expires_in <= 0) {
    return common::fail("Tarvik вернул некорректную сессию");
  }
  // The clock is read once, so both limits count from the same moment: at 1000, lifetimes of 300
  // and 86400 give 1300 and 87400.
  const std::int64_t at = now();
  Session session{std::move(tokens.access_token), std::move(tokens.refresh_token),
                  saturating_add(at, tokens.access_expires_in),
                  saturating_add(at, tokens.refresh_expires_in)};
  auto text = session_text(session);
  if (!text) return common::fail("Не удалось сохранить вход");
  auto entry = session_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  if (!entry->write(*text)) {
    return common::fail("Не удалось сохранить вход в диспетчере учётных данных");
  }
  return session;
}

common::Status clear(platform::SecretStore& keychain, std::string_view account) {
  auto entry =
      platform::SecretEntry::make(keychain, std::string(config::secret_service), std::string(account));
  if (!entry) return common::fail("Диспетчер учётных данных недоступен");
  auto removed = entry->remove();
  // Removing an item that does not exist counts as success, so clearing twice is harmless.
  if (!removed && removed.error() != platform::SecretError::not_found) {
    return common::fail("Не удалось удалить учётные данные приложения");
  }
  return {};
}

}  // namespace auth

std::optional<auth::Tokens> common::json::Record<auth::Tokens>::read(const Value& value) {
  ObjectReader reader(value,
                      {"accessToken", "refreshToken", "tokenType", "accessTokenExpiresIn",
                       "refreshTokenExpiresIn"},
                      UnknownKeys::skip);
  auto access = auth::secret_text(reader.required("accessToken"));
  auto refresh = auth::secret_text(reader.required("refreshToken"));
  auth::Tokens tokens;
  reader.required("tokenType", tokens.token_type);
  reader.required("accessTokenExpiresIn", tokens.access_expires_in);
  reader.required("refreshTokenExpiresIn", tokens.refresh_expires_in);
  // The two secrets are tested apart from the reader, since secret_text itself judges whether a
  // member is a string.
  if (!reader.ok() || !access || !refresh) return std::nullopt;
  tokens.access_token = std::move(*access);
  tokens.refresh_token = std::move(*refresh);
  return tokens;
}

std::optional<auth::Session> common::json::Record<auth::Session>::read(const Value& value) {
  ObjectReader reader(value, {"access", "refresh", "access_until", "refresh_until"},
                      UnknownKeys::skip);
  auto access = auth::secret_text(reader.required("access"));
  auto refresh = auth::secret_text(reader.required("refresh"));
  auth::Session session;
  reader.required("access_until", session.access_until);
  reader.required("refresh_until", session.refresh_until);
  // Only presence and type are checked here; the time limits are taken as stored, and
  // check_session compares them with the clock.
  if (!reader.ok() || !access || !refresh) return std::nullopt;
  session.access = std::move(*access);
  session.refresh = std::move(*refresh);
  return session;
}
