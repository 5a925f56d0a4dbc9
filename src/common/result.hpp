#pragma once
// The one error type of the connector: a fixed Russian sentence, plus the
// operating system's code and text where start-up reports an OS failure, or
// where a local file failed (for the diagnostics journal, never the window).

#include <expected>
#include <string>
#include <utility>

namespace common {

struct Error {
  std::string message;
  int os_code = 0;         // errno of an operating-system failure, else 0
  std::string os_text;     // strerror text for that code
  std::string file;        // the local file a failure concerns, else empty

  // Text for "Error: {}": the message in double quotes with backslash escapes
  // for quotes, backslashes and control characters, or the OS code, kind and text.
  [[nodiscard]] std::string debug_form() const;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message), 0, {}, {}});
}

// An operating-system failure (errno) reported as itself.
std::unexpected<Error> os_failure(int code);

}  // namespace common
