#include "common/result.hpp"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace common {

std::string Error::debug_form() const {
  if (message.empty() && os_code != 0) {
    return fmt::format("Os {{ code: {}, description: \"{}\" }}", os_code, os_text);
  }
  std::string out = "\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::unexpected<Error> os_failure(int code) {
  return std::unexpected<Error>(Error{{}, code, std::strerror(code)});
}

}  // namespace common
