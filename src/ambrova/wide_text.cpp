// Conversions between UTF-8 and UTF-16.

#include "ambrova/wide_text.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace ambrova {

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  // Plain ASCII (a statement, an id list) is copied unit by unit. The bytes
  // are looked at whole (no early exit, so the check runs in wide steps).
  unsigned char seen = 0;
  for (char c : utf8) seen |= static_cast<unsigned char>(c);
  if (seen < 0x80) return std::u16string(utf8.begin(), utf8.end());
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

std::optional<common::Secret> utf8_to_utf16(const common::Secret& utf8) {
  // Checked first, so that the decoding below cannot stop half way and drop
  // a partial copy unwiped; it reserves all it needs at once.
  if (!common::is_utf8(utf8.view())) return std::nullopt;
  auto points = common::decode_utf8(utf8.view());
  if (!points) return std::nullopt;
  // Two units at most per code point, and room for the final zero unit.
  common::Secret out(points->size() * 2 * sizeof(char16_t) + 1);
  auto append_unit = [&out](char32_t unit) {
    const auto value = static_cast<char16_t>(unit);
    out.append(std::string_view(reinterpret_cast<const char*>(&value), sizeof(value)));
  };
  for (char32_t c : *points) {
    if (c < 0x10000) {
      append_unit(c);
    } else {
      append_unit(0xD800 + ((c - 0x10000) >> 10));
      append_unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  common::wipe_bytes(points->data(), points->size() * sizeof(char32_t));
  return out;
}

namespace {

bool is_high(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A surrogate pair's code point; U+FFFD for a lone surrogate, which then
// takes one unit.
char32_t surrogate_point(std::u16string_view utf16, std::size_t& i) {
  const char16_t unit = utf16[i];
  if (is_high(unit) && i + 1 < utf16.size() && is_low(utf16[i + 1])) {
    const char16_t low = utf16[++i];
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
           (static_cast<char32_t>(low) - 0xDC00);
  }
  return U'\uFFFD';
}

// Bytes of the UTF-8 form; a pair takes 4 bytes, a lone surrogate the 3 of U+FFFD.
std::size_t utf8_size(std::u16string_view utf16) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (is_high(unit) && i + 1 < utf16.size() && is_low(utf16[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// Writes the UTF-8 form of `utf16` at `at`, which has room for
// utf8_size(utf16) bytes; returns the end. The units are walked by local
// pointers: a store through a char pointer may alias anything, and would
// otherwise make every step reload the view's size.
char* write_utf8(std::u16string_view utf16, char* at) {
  const char16_t* const begin = utf16.data();
  const char16_t* const end = begin + utf16.size();
  for (const char16_t* unit = begin; unit != end; ++unit) {
    const char16_t u = *unit;
    if (u < 0x80) {
      *at++ = static_cast<char>(u);
    } else if (u < 0x800) {
      at[0] = static_cast<char>(0xC0 | (u >> 6));
      at[1] = static_cast<char>(0x80 | (u & 0x3F));
      at += 2;
    } else if (!is_high(u) && !is_low(u)) {
      at[0] = static_cast<char>(0xE0 | (u >> 12));
      at[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      at[2] = static_cast<char>(0x80 | (u & 0x3F));
      at += 3;
    } else {
      auto i = static_cast<std::size_t>(unit - begin);
      const char32_t c = surrogate_point(utf16, i);
      unit = begin + i;
      if (c < 0x10000) {
        at[0] = static_cast<char>(0xE0 | (c >> 12));
        at[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        at[2] = static_cast<char>(0x80 | (c & 0x3F));
        at += 3;
      } else {
        at[0] = static_cast<char>(0xF0 | (c >> 18));
        at[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        at[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        at[3] = static_cast<char>(0x80 | (c & 0x3F));
        at += 4;
      }
    }
  }
  return at;
}

// Texts up to this many units are written once to the stack and copied.
constexpr std::size_t short_text_units = 512;

}  // namespace

// Allocated once and exactly, as the rows of a large answer hold many texts:
// a short text (each unit gives at most 3 bytes) is converted on the stack
// and copied, a longer one measured first.
std::string utf16_to_utf8(std::u16string_view utf16) {
  if (utf16.size() <= short_text_units) {
    std::array<char, short_text_units * 3> buffer;  // written before it is read
    char* end = write_utf8(utf16, buffer.data());
    return std::string(buffer.data(), end);
  }
  std::string out(utf8_size(utf16), '\0');
  write_utf8(utf16, out.data());
  return out;
}

}  // namespace ambrova
