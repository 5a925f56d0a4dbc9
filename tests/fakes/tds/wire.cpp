/*
 * Reads and writes the integers and strings that TDS messages are made of, and converts text
 * between UTF-8, UTF-16LE and two Windows code pages. Writer appends to a buffer; Reader checks
 * the remaining size before it touches data and throws Malformed without moving when there is too
 * little. Conversions from UTF-8 go through decode_utf8, so broken text turns into U+FFFD instead
 * of failing. Numbers are little-endian except in the methods ending in "be".
 */
#include "fakes/tds/wire.hpp"

#include <iconv.h>

#include <array>
#include <cstring>

namespace fakes::tds {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into code points; a malformed sequence yields U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= text.size()) {
        ok = false;
        break;
      }
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each following byte adds six bits: E2 82 AC builds 0x2, 0x82 and then 0x20AC.
      cp = (cp << 6) | (next & 0x3F);
    }
    // Surrogates are refused because utf8_to_utf16le would write them out as halves of a pair.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Takes one to four bytes depending on the size of the code point. Callers replace surrogates
// beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code points of the 256 bytes of a Windows code page, read once from iconv.
using CodePageTable = std::array<char32_t, 256>;

CodePageTable load_table(const char* name) {
  CodePageTable table{};
  iconv_t cd = iconv_open("UTF-32LE", name);
  for (std::size_t b = 0; b < 256; ++b) {
    // Bytes from 0x80 up keep '?' when the code page leaves them undefined or iconv does not know
    // the name, so loading does not fail.
    table[b] = b < 0x80 ? static_cast<char32_t>(b) : U'?';
    if (b < 0x80 || cd == reinterpret_cast<iconv_t>(-1)) continue;
    char in = static_cast<char>(b);
    std::array<char, 8> out{};
    char* in_ptr = &in;
    char* out_ptr = out.data();
    std::size_t in_left = 1;
    std::size_t out_left = out.size();
    // Accepts the result only if exactly four bytes, that is one code point, were written.
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        out_left == out.size() - 4) {
      std::uint32_t cp = 0;
      std::memcpy(&cp, out.data(), 4);
      table[b] = static_cast<char32_t>(cp);
    }
    // Resets the converter so that a rejected byte does not affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

// Both tables are loaded on the first call and kept; initialisation of function statics is
// thread-safe. A code page other than 1251 is treated as 1252.
const CodePageTable& table_for(int code_page) {
  static const CodePageTable cp1251 = load_table("CP1251");
  static const CodePageTable cp1252 = load_table("CP1252");
  return code_page == 1251 ? cp1251 : cp1252;
}

}  // namespace

void Writer::u16(std::uint16_t value) {
  out_.push_back(static_cast<std::uint8_t>(value));
  out_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Writer::u16be(std::uint16_t value) {
  out_.push_back(static_cast<std::uint8_t>(value >> 8));
  out_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::u32(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::u32be(std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::u64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::utf16(std::string_view text) { bytes(utf8_to_utf16le(text)); }

// The prefix counts UTF-16 units, not bytes or characters, and is a single byte: text must stay
// within 255 units.
void Writer::b_varchar(std::string_view text) {
  const Bytes units = utf8_to_utf16le(text);
  u8(static_cast<std::uint8_t>(units.size() / 2));
  bytes(units);
}

// The same with a two-byte count, for up to 65535 units.
void Writer::us_varchar(std::string_view text) {
  const Bytes units = utf8_to_utf16le(text);
  u16(static_cast<std::uint16_t>(units.size() / 2));
  bytes(units);
}

// Overwrites two bytes that are already in the buffer. Its size does not change, and at() throws
// if the position is not there yet.
void Writer::patch_u16(std::size_t at, std::uint16_t value) {
  out_.at(at) = static_cast<std::uint8_t>(value);
  out_.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Reader::need(std::size_t count) const {
  // Compares with what is left instead of adding count to the position, so a huge count cannot
  // wrap around. This relies on pos_ never passing size_, which seek enforces too.
  if (count > size_ - pos_) throw Malformed("truncated TDS data");
}

std::uint8_t Reader::u8() {
  need(1);
  return data_[pos_++];
}

std::uint16_t Reader::u16() {
  need(2);
  const auto value = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return value;
}

std::uint16_t Reader::u16be() {
  need(2);
  const auto value = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return value;
}

std::uint32_t Reader::u32() {
  need(4);
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return value;
}

std::uint64_t Reader::u64() {
  need(8);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 8;
  return value;
}

Bytes Reader::bytes(std::size_t count) {
  // Checking comes before copying, so a bogus length from the wire throws instead of allocating
  // memory.
  need(count);
  Bytes out(data_ + pos_, data_ + pos_ + count);
  pos_ += count;
  return out;
}

void Reader::skip(std::size_t count) {
  need(count);
  pos_ += count;
}

// The count is in UTF-16 units, as in the length prefixes; a character outside the basic plane
// takes two.
std::string Reader::utf16(std::size_t chars) {
  need(chars * 2);
  std::string out = utf16le_to_utf8(data_ + pos_, chars * 2);
  pos_ += chars * 2;
  return out;
}

void Reader::seek(std::size_t position) {
  // The end itself is allowed, as an empty field may point there; reading a byte from it then
  // throws.
  if (position > size_) throw Malformed("TDS offset out of range");
  pos_ = position;
}

Bytes utf8_to_utf16le(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (char32_t cp : decode_utf8(text)) {
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves of ten: U+1F600 gives 0xF600, hence D83D
      // and DE00.
      const std::uint32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  // Stops before an odd last byte, which is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    char32_t cp = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < size) {
      const char32_t low = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        // Steps over the low half, which is used up. If the next unit is not a low half, it is
        // left to be decoded by itself.
        i += 2;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Counts units the way utf8_to_utf16le produces them, without building the bytes.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t cp : decode_utf8(text)) units += cp >= 0x10000 ? 2 : 1;
  return units;
}

std::string utf8_to_code_page(std::string_view text, int code_page) {
  const CodePageTable& table = table_for(code_page);
  std::string out;
  for (char32_t cp : decode_utf8(text)) {
    char byte = '?';
    // The search runs upwards, so '?' finds its ASCII byte before the undefined entries that also
    // hold '?'. Characters missing from the code page become '?'.
    for (std::size_t b = 0; b < table.size(); ++b) {
      if (table[b] == cp) {
        byte = static_cast<char>(b);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

std::string code_page_to_utf8(std::string_view text, int code_page) {
  const CodePageTable& table = table_for(code_page);
  std::string out;
  // The cast matters: a plain char may be negative from 0x80 up and would index outside the table.
  for (char c : text) append_utf8(out, table[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace fakes::tds
