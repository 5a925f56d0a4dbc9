/*
 * Converts, checks, measures and trims UTF-8 text. One strict decoder, which steps a byte position
 * forward by one code point, serves the full decoding, the validity check, the count and both
 * white-space searches, so they agree on what is valid. prefix_bytes looks at byte patterns alone,
 * and encode_utf8 goes the opposite way. No state is kept between calls; trim_white_space returns
 * a view into the caller's bytes, which must outlive it.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

namespace common {

namespace {

// Decodes one code point at `pos`; advances `pos`; nothing when the bytes there are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  // A plain char may be signed; without the cast a byte such as 0xC2 would be negative and pass
  // for ASCII. The caller must give a `pos` below s.size().
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // `minimum` is the smallest value that needs this length. C0 80 would give 0, which is below
    // 0x80, so it is refused as overlong.
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  // Moved only on success, so after a failure `pos` still points at the bad lead byte.
  pos += length;
  return value;
}

// How many of the leading bytes are ASCII, counted eight at a time where it can.
std::size_t ascii_run(std::string_view s) {
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  std::size_t n = 0;
  for (std::uint64_t word = 0; n + sizeof word <= s.size(); n += sizeof word) {
    // Copied with memcpy because the text may start at any address. Byte order does not matter, as
    // the mask tests the top bit of every byte.
    std::memcpy(&word, s.data() + n, sizeof word);
    // `n` stays at the start of this word; the byte loop below finds the exact place.
    if ((word & high_bits) != 0) break;
  }
  while (n < s.size() && static_cast<unsigned char>(s[n]) < 0x80) ++n;
  return n;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the output never outgrows this.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto c = next_code_point(bytes, pos);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_run(bytes.substr(pos));
    // After the run, `pos` is at the end or on a byte from 0x80 up, so each turn moves on or
    // returns.
    if (pos < bytes.size() && !next_code_point(bytes, pos)) return false;
  }
  return true;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool has_white_space(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t before = pos;
    auto c = next_code_point(utf8, pos);
    if (!c) {
      // Only the one bad byte is skipped, so the space in FF 20 is still found.
      pos = before + 1;
      continue;
    }
    if (is_white_space(*c)) return true;
  }
  return false;
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::size_t prefix_bytes(std::string_view utf8, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Skipped before the limit is tested, so the cut falls after a whole character: for 61 C3 A9
    // 62 and limit 2 the result is 3.
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (characters == limit) return i;
    ++characters;
  }
  return utf8.size();
}

namespace {

// Must match the ASCII part of is_white_space, or the trimming and the searches would disagree.
bool is_ascii_white_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Whether a lead byte can start one of the white space characters above
// U+007F: U+0085 and U+00A0 (C2), U+1680 (E1), U+2000 to U+205F (E2), U+3000 (E3).
// Any other lead byte ends the trimming without decoding its character.
bool may_lead_white_space(unsigned char lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

}  // namespace

std::string_view trim_white_space(std::string_view utf8) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  // Leading side: decode forwards (an ASCII byte is its own code point).
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    if (byte(begin) < 0x80) {
      if (!is_ascii_white_space(byte(begin))) break;
      ++begin;
      continue;
    }
    if (!may_lead_white_space(byte(begin))) break;
    std::size_t pos = begin;
    auto c = next_code_point(utf8, pos);
    if (!c || !is_white_space(*c)) break;
    begin = pos;
  }
  // Trailing side: step back over continuation bytes to each lead byte.
  std::size_t end = utf8.size();
  while (end > begin) {
    if (byte(end - 1) < 0x80) {
      if (!is_ascii_white_space(byte(end - 1))) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > begin && (byte(start) & 0xC0) == 0x80) --start;
    if (!may_lead_white_space(byte(start))) break;
    std::size_t pos = start;
    auto c = next_code_point(utf8, pos);
    // The character must end exactly at `end`. In C2 A0 80 it ends one byte early, so the stray 80
    // and all before it are kept.
    if (!c || pos != end || !is_white_space(*c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::optional<std::size_t> count_chars(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (!next_code_point(utf8, pos)) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace common
