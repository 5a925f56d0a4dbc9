#pragma once
// UTF-8 decoding and the Unicode White_Space set used wherever the connector
// speaks of white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.

#include <optional>
#include <string>
#include <string_view>

namespace common {

// The code points of a UTF-8 text, or nothing when the bytes are not UTF-8
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::optional<std::u32string> decode_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

bool is_white_space(char32_t c);
// True when the text holds a white-space character anywhere.
bool has_white_space(std::string_view utf8);
// True when every character is white space (the empty text included).
bool is_blank(std::string_view utf8);
// The text without white space at either end (bytes that are not UTF-8 are kept).
std::string_view trim_white_space(std::string_view utf8);
// Number of code points; nothing when the text is not UTF-8.
std::optional<std::size_t> count_chars(std::string_view utf8);
// How many bytes the first `limit` characters (UTF-8 lead bytes) of the text take.
std::size_t prefix_bytes(std::string_view utf8, std::size_t limit);

}  // namespace common
