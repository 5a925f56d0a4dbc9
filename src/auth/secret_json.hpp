#pragma once
// JSON strings written straight into wiped buffers, for bodies that carry
// passwords, codes and tokens.

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/secret.hpp"

namespace auth::detail {

// Length of the text as a JSON string, quotes included.
std::size_t quoted_size(std::string_view text);
// Appends the text as a JSON string; `out` must have room for quoted_size.
void append_quoted(common::Secret& out, std::string_view text);
// {"refreshToken":…} in a wiped buffer; nothing when the token is not UTF-8.
std::optional<common::Secret> refresh_body(const common::Secret& refresh_token);

}  // namespace auth::detail
