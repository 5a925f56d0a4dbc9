/*
 * Writes the server's side of a TDS conversation as bytes: the PRELOGIN answer, the login reply,
 * errors, completion tokens and result sets. For a result set, resolve() first turns each column
 * into a Shape with its final length and code page, then type_info() describes it and
 * write_value() encodes its cells. Both must work from the same Shape, since the client reads the
 * cells by the description it got before. Tokens with a length field are built in a separate
 * Writer so that their size is known before they are appended. Nothing is kept between calls.
 */
#include "fakes/tds/tokens.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

namespace fakes::tds {
namespace {

// Holds the 38 digits of the largest decimal, as 10^38 is below 2^128. The __extension__ keyword
// keeps pedantic builds from complaining about the type.
__extension__ typedef unsigned __int128 Unsigned128;

namespace token {
constexpr std::uint8_t kColMetadata = 0x81;
constexpr std::uint8_t kError = 0xAA;
constexpr std::uint8_t kLoginAck = 0xAD;
constexpr std::uint8_t kReturnStatus = 0x79;
constexpr std::uint8_t kRow = 0xD1;
constexpr std::uint8_t kNbcRow = 0xD2;
constexpr std::uint8_t kEnvChange = 0xE3;
}  // namespace token

constexpr std::uint32_t kTds74 = 0x74000004;
// The total length that marks NULL in a MAX column, where a length of 0 is an empty text.
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr int kMaxLength = -1;

// Clamps instead of wrapping: 70000 gives 65535, where a bare cast would give 4464.
std::uint16_t checked_u16(std::size_t value) { return static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF)); }

bool is_text(TdsType type) {
  return type == TdsType::NVarChar || type == TdsType::VarChar || type == TdsType::NChar || type == TdsType::Char;
}
bool is_wide(TdsType type) { return type == TdsType::NVarChar || type == TdsType::NChar; }
bool is_fixed(TdsType type) { return type == TdsType::NChar || type == TdsType::Char; }

// The column as sent: resolved length (characters of a wide column, bytes of a
// narrow one; kMaxLength for MAX) and code page.
struct Shape {
  TdsColumn column;
  int length = 0;
  int code_page = 1252;
};

std::string as_text(const TdsValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) {
    // 17 significant digits let any double be read back exactly, at the price of texts such as
    // 0.10000000000000001 for 0.1.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", *real);
    return buffer;
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
  // NULL and dates have no text form here and give an empty text.
  return {};
}

// The bytes of a text value as they go on the wire (before padding).
Bytes text_bytes(const Shape& shape, const std::string& text) {
  if (is_wide(shape.column.type)) return utf8_to_utf16le(text);
  const std::string narrow = utf8_to_code_page(text, shape.code_page);
  return Bytes(narrow.begin(), narrow.end());
}

Shape resolve(const TdsColumn& column, std::size_t index, const TdsResultSet& set, int server_code_page) {
  // The column's own code page wins; 0 means the server's.
  Shape shape{column, 0, column.code_page != 0 ? column.code_page : server_code_page};
  // Other types take their size from type_info(), so their length stays 0.
  if (!is_text(column.type)) return shape;
  const bool wide = is_wide(column.type);
  const int limit = wide ? 4000 : 8000;
  if (column.length == kMaxLength && !is_fixed(column.type)) {
    shape.length = kMaxLength;
    return shape;
  }
  // Starts at 1 so that a column without rows, or with only empty or NULL cells, still gets a
  // valid length.
  std::size_t widest = 1;
  for (const auto& row : set.rows) {
    if (index >= row.size() || std::holds_alternative<std::monostate>(row[index])) continue;
    const std::size_t bytes = text_bytes(shape, as_text(row[index])).size();
    // UTF-16 takes two bytes per unit, so a character outside the basic plane counts as two.
    widest = std::max(widest, wide ? bytes / 2 : bytes);
  }
  std::size_t length = column.length > 0 ? static_cast<std::size_t>(column.length) : widest;
  // A variable column grows to fit its data: NVarChar declared as 5 with a cell of 8 characters is
  // sent as 8. A fixed column keeps its declared length, and write_text() cuts longer cells.
  if (!is_fixed(column.type) && widest > length) length = widest;
  if (length > static_cast<std::size_t>(limit)) {
    // Past the limit a fixed column stops at it, while a variable one becomes MAX: NVarChar with
    // 4001 characters is sent in the MAX form.
    shape.length = is_fixed(column.type) ? limit : kMaxLength;
  } else {
    shape.length = static_cast<int>(length);
  }
  return shape;
}

// One sign byte plus 4, 8, 12 or 16 bytes of magnitude, by the number of digits. The value must
// agree between type_info() and write_value().
std::uint8_t decimal_size(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

void type_info(Writer& out, const Shape& shape) {
  const TdsColumn& c = shape.column;
  const bool max = shape.length == kMaxLength;
  // The wire length is in bytes: an NVarChar of 50 gives 100. 0xFFFF stands for MAX and switches
  // the cells to the chunked form in write_text().
  const std::uint16_t bytes = max ? 0xFFFF : checked_u16(static_cast<std::size_t>(shape.length) * (is_wide(c.type) ? 2 : 1));
  switch (c.type) {
    // The numeric types are sent in their nullable, length-prefixed form, so each cell starts with
    // its size and a size of 0 can mean NULL.
    case TdsType::Int: out.u8(0x26); out.u8(4); break;
    case TdsType::BigInt: out.u8(0x26); out.u8(8); break;
    case TdsType::Float: out.u8(0x6D); out.u8(8); break;
    case TdsType::Real: out.u8(0x6D); out.u8(4); break;
    case TdsType::Decimal:
      out.u8(0x6A);
      out.u8(decimal_size(c.precision));
      out.u8(static_cast<std::uint8_t>(c.precision));
      out.u8(static_cast<std::uint8_t>(c.scale));
      break;
    case TdsType::Money: out.u8(0x6E); out.u8(8); break;
    case TdsType::Bit: out.u8(0x68); out.u8(1); break;
    case TdsType::NVarChar: out.u8(0xE7); out.u16(bytes); out.bytes(collation(shape.code_page)); break;
    case TdsType::VarChar: out.u8(0xA7); out.u16(bytes); out.bytes(collation(shape.code_page)); break;
    case TdsType::NChar: out.u8(0xEF); out.u16(bytes); out.bytes(collation(shape.code_page)); break;
    case TdsType::Char: out.u8(0xAF); out.u16(bytes); out.bytes(collation(shape.code_page)); break;
    case TdsType::DateTime: out.u8(0x6F); out.u8(8); break;
    // The 7 is the scale, not a size: times are counted in units of 100 ns, as write_value() does.
    case TdsType::DateTime2: out.u8(0x2A); out.u8(7); break;
    case TdsType::Date: out.u8(0x28); break;
  }
}

std::int64_t as_integer(const TdsValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  // Parsing stops at the first character that does not fit, so "12abc" gives 12 and "abc" gives 0.
  if (const auto* text = std::get_if<std::string>(&value)) return std::strtoll(text->c_str(), nullptr, 10);
  return 0;
}

double as_double(const TdsValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return std::strtod(text->c_str(), nullptr);
  return static_cast<double>(as_integer(value));
}

// A decimal value as sign and unscaled magnitude at the given scale.
void scaled(const TdsValue& value, int scale, bool& negative, Unsigned128& magnitude) {
  std::string text;
  if (const auto* real = std::get_if<double>(&value)) {
    char buffer[128];
    // A double is rounded to the scale here; text is cut off in the loop below instead.
    std::snprintf(buffer, sizeof buffer, "%.*f", scale, *real);
    text = buffer;
  } else {
    text = as_text(value);
  }
  negative = !text.empty() && text[0] == '-';
  magnitude = 0;
  // Counts the digits taken after the point; -1 means no point was seen yet.
  int fraction = -1;
  for (char ch : text) {
    if (ch == '.') {
      fraction = 0;
      continue;
    }
    if (ch < '0' || ch > '9') continue;
    // Digits beyond the scale are dropped: "12.345" at scale 2 gives 1234.
    if (fraction >= scale) break;
    magnitude = magnitude * 10 + static_cast<unsigned>(ch - '0');
    if (fraction >= 0) ++fraction;
  }
  // Fills up missing decimals: "12.5" at scale 4 reaches 125 with one decimal, and three more
  // steps give 125000. A whole "7" at scale 2 gives 700.
  for (int i = std::max(fraction, 0); i < scale; ++i) magnitude *= 10;
}

void write_le(Writer& out, std::uint64_t value, int bytes) {
  // Low byte first. Negative numbers arrive as two's complement, so -1 in 4 bytes is FF FF FF FF.
  for (int i = 0; i < bytes; ++i) out.u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t days_from_year_one(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
  // 135080, so 584388 + 135080 - 719468 gives 0.
  const std::int64_t unix_days = era * 146097 + doe - 719468;
  return unix_days + 719162;  // 0001-01-01 is 719162 days before 1970-01-01
}

void write_text(Writer& out, const Shape& shape, const std::string& text) {
  Bytes bytes = text_bytes(shape, text);
  if (shape.length == kMaxLength) {
    // The MAX form is the total size, then chunks with their own sizes, then a chunk size of 0 as
    // the end. An empty text therefore writes no chunk, as its size would already read as the end.
    out.u64(bytes.size());
    if (!bytes.empty()) {
      out.u32(static_cast<std::uint32_t>(bytes.size()));
      out.bytes(bytes);
    }
    out.u32(0);
    return;
  }
  if (is_fixed(shape.column.type)) {
    const std::size_t width = static_cast<std::size_t>(shape.length) * (is_wide(shape.column.type) ? 2 : 1);
    // Fixed columns have cells of exactly the declared width: longer text is cut and shorter text
    // is padded with spaces, which take two bytes (20 00) in a wide column.
    bytes.resize(std::min(bytes.size(), width));
    while (bytes.size() < width) {
      bytes.push_back(' ');
      if (is_wide(shape.column.type)) bytes.push_back(0);
    }
  }
  out.u16(checked_u16(bytes.size()));
  bytes.resize(std::min<std::size_t>(bytes.size(), 0xFFFE));
  out.bytes(bytes);
}

// The NULL mark depends on the form announced in type_info(): size 0 for the types with a one-byte
// size, all ones in the 8-byte total of a MAX column, and 0xFFFF for other text, where 0 would be
// an empty text.
void write_null(Writer& out, const Shape& shape) {
  if (!is_text(shape.column.type)) {
    out.u8(0);
  } else if (shape.length == kMaxLength) {
    out.u64(kPlpNull);
  } else {
    out.u16(0xFFFF);
  }
}

void write_value(Writer& out, const Shape& shape, const TdsValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    write_null(out, shape);
    return;
  }
  const TdsColumn& c = shape.column;
  // A value that is no date falls back to a default TdsDate when it lands in a date column.
  const TdsDate date = std::holds_alternative<TdsDate>(value) ? std::get<TdsDate>(value) : TdsDate{};
  switch (c.type) {
    case TdsType::Int: out.u8(4); write_le(out, static_cast<std::uint64_t>(as_integer(value)), 4); return;
    case TdsType::BigInt: out.u8(8); write_le(out, static_cast<std::uint64_t>(as_integer(value)), 8); return;
    case TdsType::Float: {
      const double d = as_double(value);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, 8);
      out.u8(8);
      out.u64(bits);
      return;
    }
    case TdsType::Real: {
      const float f = static_cast<float>(as_double(value));
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      out.u8(4);
      out.u32(bits);
      return;
    }
    case TdsType::Decimal: {
      bool negative = false;
      Unsigned128 magnitude = 0;
      scaled(value, c.scale, negative, magnitude);
      const std::uint8_t size = decimal_size(c.precision);
      out.u8(size);
      // The sign byte is 1 for zero and positive numbers, 0 for negative ones; the magnitude
      // follows low byte first.
      out.u8(negative ? 0 : 1);
      for (int i = 0; i < size - 1; ++i) out.u8(static_cast<std::uint8_t>(magnitude >> (8 * i)));
      return;
    }
    case TdsType::Money: {
      bool negative = false;
      Unsigned128 magnitude = 0;
      scaled(value, 4, negative, magnitude);
      const std::int64_t units = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
      const auto raw = static_cast<std::uint64_t>(units);
      out.u8(8);
      // Money counts ten-thousandths and sends the high half before the low half, each half low
      // byte first. 1.5 is 15000, sent as 0 and 15000; -1 is -10000, sent as FFFFFFFF and
      // FFFFD8F0.
      out.u32(static_cast<std::uint32_t>(raw >> 32));
      out.u32(static_cast<std::uint32_t>(raw));
      return;
    }
    case TdsType::Bit: out.u8(1); out.u8(as_integer(value) != 0 ? 1 : 0); return;
    case TdsType::NVarChar:
    case TdsType::VarChar:
    case TdsType::NChar:
    case TdsType::Char: write_text(out, shape, as_text(value)); return;
    case TdsType::DateTime: {
      const std::int64_t days = days_from_year_one(date.year, date.month, date.day) - days_from_year_one(1900, 1, 1);
      const std::int64_t seconds = date.hour * 3600 + date.minute * 60 + date.second;
      // Time counts in 1/300 second, rounded to the nearest: 10 ms is (30,000,000 + 5,000,000) /
      // 10,000,000 = 3 ticks. The cap is the last tick of the day, because rounding up just before
      // midnight would otherwise reach a tick that belongs to the next day.
      const std::int64_t ticks = std::min<std::int64_t>(seconds * 300 + (date.nanos * 3 + 5'000'000) / 10'000'000,
                                                        300 * 86400 - 1);
      out.u8(8);
      out.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
      out.u32(static_cast<std::uint32_t>(ticks));
      return;
    }
    case TdsType::DateTime2: {
      const std::int64_t seconds = date.hour * 3600 + date.minute * 60 + date.second;
      const std::uint64_t units = static_cast<std::uint64_t>(seconds) * 10'000'000u + static_cast<std::uint64_t>(date.nanos / 100);
      // Five bytes of time in 100 ns units, then three bytes of days since 0001-01-01.
      out.u8(8);
      write_le(out, units, 5);
      write_le(out, static_cast<std::uint64_t>(days_from_year_one(date.year, date.month, date.day)), 3);
      return;
    }
    case TdsType::Date:
      out.u8(3);
      write_le(out, static_cast<std::uint64_t>(days_from_year_one(date.year, date.month, date.day)), 3);
      return;
  }
}

void env_text(Writer& out, std::uint8_t type, const std::string& now, const std::string& before) {
  Writer body;
  body.u8(type);
  body.b_varchar(now);
  body.b_varchar(before);
  out.u8(token::kEnvChange);
  out.u16(static_cast<std::uint16_t>(body.size()));
  out.bytes(body.data());
}

}  // namespace

Bytes prelogin_answer(std::uint8_t encryption) {
  // VERSION (15.0.2000), ENCRYPTION, INSTOPT, THREADID, MARS.
  constexpr std::uint16_t kOptions = 5 * 5 + 1;
  Writer out;
  const std::uint8_t tokens[] = {0x00, 0x01, 0x02, 0x03, 0x04};
  const std::uint16_t sizes[] = {6, 1, 1, 0, 1};
  std::uint16_t offset = kOptions;
  // Each entry gives an option's type, position and size, and positions count from the start of
  // the payload. Five entries of 5 bytes and the closing 0xFF take 26 bytes, so the data lies at
  // 26, 32, 33, 34 and 34; THREADID is empty and shares its position with MARS. The data below
  // must keep this order and these sizes.
  for (int i = 0; i < 5; ++i) {
    out.u8(tokens[i]);
    out.u16be(offset);
    out.u16be(sizes[i]);
    offset = static_cast<std::uint16_t>(offset + sizes[i]);
  }
  out.u8(0xFF);
  out.u8(15); out.u8(0); out.u16be(2000); out.u16(0);  // version
  out.u8(encryption);
  out.u8(0);  // INSTOPT: the default instance
  out.u8(0);  // MARS off
  return out.take();
}

Bytes collation(int code_page) {
  if (code_page == 1251) return {0x19, 0x04, 0xD0, 0x00, 0x00};  // Cyrillic_General_CI_AS
  return {0x09, 0x04, 0xD0, 0x00, 0x34};                          // SQL_Latin1_General_CP1_CI_AS
}

void login_ack(Writer& out, const LoginAnswer& answer) {
  env_text(out, 1, answer.database, "master");
  Writer body;
  // Type 7 announces the collation. Its values are raw bytes with a one-byte length, so env_text()
  // does not fit; the old value is empty.
  body.u8(7);
  const Bytes server_collation = collation(answer.code_page);
  body.u8(static_cast<std::uint8_t>(server_collation.size()));
  body.bytes(server_collation);
  body.u8(0);
  out.u8(token::kEnvChange);
  out.u16(static_cast<std::uint16_t>(body.size()));
  out.bytes(body.data());
  env_text(out, 2, "us_english", "");

  Writer ack;
  ack.u8(1);  // SQL interface
  // The version goes out high byte first here, unlike the other numbers in these tokens.
  ack.u32be(kTds74);
  ack.b_varchar("Microsoft SQL Server");
  // Version 15.0.2000, as in prelogin_answer(): 0x07D0 is 2000.
  ack.u8(15); ack.u8(0); ack.u8(0x07); ack.u8(0xD0);
  out.u8(token::kLoginAck);
  out.u16(static_cast<std::uint16_t>(ack.size()));
  out.bytes(ack.data());
  // The size told to the client must be the one the channel then uses to split messages, which is
  // set separately.
  env_text(out, 4, std::to_string(answer.packet_size), std::to_string(answer.packet_size));
  done_token(out, done::kDone, done::kFinal, 0);
}

void error_token(Writer& out, int number, int severity, const std::string& message) {
  Writer body;
  body.u32(static_cast<std::uint32_t>(number));
  body.u8(1);  // state
  body.u8(static_cast<std::uint8_t>(severity));
  body.us_varchar(message);
  body.b_varchar("FAKESQL");
  body.b_varchar("");
  body.u32(1);  // line
  out.u8(token::kError);
  out.u16(checked_u16(body.size()));
  out.bytes(body.data());
}

void done_token(Writer& out, std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
  out.u8(token);
  out.u16(status);
  // The command code follows from the token kind alone: a plain DONE reports a SELECT, the other
  // kinds an EXECUTE.
  out.u16(token == done::kDone ? 0xC1 : 0xE0);  // SELECT, EXECUTE
  out.u64(rows);
}

void return_status(Writer& out, std::int32_t value) {
  out.u8(token::kReturnStatus);
  out.u32(static_cast<std::uint32_t>(value));
}

void result_set(Writer& out, const TdsResultSet& set, int server_code_page, std::size_t rows) {
  std::vector<Shape> shapes;
  // Lengths come from all rows of the set, even when `rows` lets only some of them out, so a
  // shortened answer has the same column description as the full one.
  for (std::size_t i = 0; i < set.columns.size(); ++i) shapes.push_back(resolve(set.columns[i], i, set, server_code_page));
  out.u8(token::kColMetadata);
  if (shapes.empty()) {
    // 0xFFFF in place of the count says that there is no metadata; rows are not written either.
    out.u16(0xFFFF);
    return;
  }
  out.u16(static_cast<std::uint16_t>(shapes.size()));
  for (const Shape& shape : shapes) {
    out.u32(0);       // user type
    out.u16(0x0001);  // nullable
    type_info(out, shape);
    out.b_varchar(shape.column.name);
  }
  const TdsValue null_value;
  for (const auto& row : std::span(set.rows).first(std::min(rows, set.rows.size()))) {
    // A row shorter than the column list reads as NULL in the missing places.
    auto cell = [&](std::size_t i) -> const TdsValue& { return i < row.size() ? row[i] : null_value; };
    bool any_null = false;
    for (std::size_t i = 0; i < shapes.size(); ++i) any_null |= std::holds_alternative<std::monostate>(cell(i));
    // A row without NULLs uses the plain form and saves the bitmap.
    if (!any_null) {
      out.u8(token::kRow);
      for (std::size_t i = 0; i < shapes.size(); ++i) write_value(out, shapes[i], cell(i));
      continue;
    }
    out.u8(token::kNbcRow);
    // One bit per column, lowest bit first, set for NULL. Ten columns take (10 + 7) / 8 = 2 bytes,
    // and a NULL in column index 9 sets bit 1 of byte 1. Cells marked there are left out entirely
    // below.
    Bytes bitmap((shapes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (std::holds_alternative<std::monostate>(cell(i))) bitmap[i / 8] = static_cast<std::uint8_t>(bitmap[i / 8] | (1u << (i % 8)));
    }
    out.bytes(bitmap);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (!std::holds_alternative<std::monostate>(cell(i))) write_value(out, shapes[i], cell(i));
    }
  }
}

}  // namespace fakes::tds
