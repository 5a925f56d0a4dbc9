#pragma once
// UTF-8 and the UTF-16 of ODBC's wide characters. Internal to the module.

#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace ambrova {

// Nothing when the bytes are not UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
// The UTF-16 units of a secret UTF-8 text as the bytes of a Secret, followed
// by a zero unit; nothing when the bytes are not UTF-8. Every copy made on
// the way is wiped.
std::optional<common::Secret> utf8_to_utf16(const common::Secret& utf8);
// A lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace ambrova
