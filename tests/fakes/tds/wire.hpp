#pragma once
// Byte-level helpers of the fake TDS server: a little-endian writer, a bounds-checked
// reader and the text conversions (UTF-8, UTF-16LE, single-byte code pages).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fakes::tds {

using Bytes = std::vector<std::uint8_t>;

// Thrown by the reader on a truncated or malformed message; the connection that
// received it is closed.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value);
  void u16be(std::uint16_t value);
  void u32(std::uint32_t value);
  void u32be(std::uint32_t value);
  void u64(std::uint64_t value);
  void bytes(const Bytes& data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void raw(std::string_view data) { out_.insert(out_.end(), data.begin(), data.end()); }
  // UTF-8 text as UTF-16LE without a length.
  void utf16(std::string_view text);
  // UTF-16 text with a one-byte (B_VARCHAR) or two-byte (US_VARCHAR) character count.
  void b_varchar(std::string_view text);
  void us_varchar(std::string_view text);
  // Overwrites a two-byte little-endian value written earlier.
  void patch_u16(std::size_t at, std::uint16_t value);

  [[nodiscard]] std::size_t size() const { return out_.size(); }
  [[nodiscard]] const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit Reader(const Bytes& data) : Reader(data.data(), data.size()) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint16_t u16be();
  std::uint32_t u32();
  std::uint64_t u64();
  Bytes bytes(std::size_t count);
  void skip(std::size_t count);
  // UTF-16LE text of the given number of characters, as UTF-8.
  std::string utf16(std::size_t chars);
  std::string b_varchar() { return utf16(u8()); }
  std::string us_varchar() { return utf16(u16()); }

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return size_ - pos_; }
  void seek(std::size_t position);

 private:
  void need(std::size_t count) const;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// UTF-8 to UTF-16LE bytes; invalid sequences become U+FFFD.
Bytes utf8_to_utf16le(std::string_view text);
// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t size);
inline std::string utf16le_to_utf8(const Bytes& data) { return utf16le_to_utf8(data.data(), data.size()); }
// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_units(std::string_view text);
// UTF-8 to and from a Windows code page (1251, 1252); unmappable characters become '?'.
std::string utf8_to_code_page(std::string_view text, int code_page);
std::string code_page_to_utf8(std::string_view text, int code_page);

}  // namespace fakes::tds
