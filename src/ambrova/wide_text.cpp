// Conversions between UTF-8 and UTF-16.

#include "ambrova/wide_text.hpp"

#include "common/text.hpp"

namespace ambrova {

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  auto points = common::decode_utf8(utf8);
  if (!points) return std::nullopt;
  std::u16string out;
  out.reserve(points->size());
  for (char32_t c : *points) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::u32string points;
  points.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                       (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
      ++i;
    } else if (high || low) {
      points.push_back(U'\uFFFD');
    } else {
      points.push_back(unit);
    }
  }
  return common::encode_utf8(points);
}

}  // namespace ambrova
