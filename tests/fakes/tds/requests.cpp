/*
 * Turns the payloads of client messages into plain structs and strings, walking a payload front to
 * back with a Reader that throws Malformed when the data runs out. PRELOGIN and LOGIN7 hold
 * offsets into their own payload, so a second Reader follows those while the first keeps its place
 * in the table. RPC parameters have no outer length: read_value must consume exactly one type
 * description and value, or the next parameter starts at the wrong byte. Reads must therefore stay
 * in wire order, even where the result is dropped.
 */
#include "fakes/tds/requests.hpp"

namespace fakes::tds {
namespace {

constexpr std::uint8_t kReadOnlyIntent = 0x20;  // TypeFlags.fReadOnlyIntent

// Type codes of RPC parameters the fake reads.
namespace type {
// The fixed-size codes are followed directly by the value; kIntN and kBitN carry a maximum and an
// actual size first.
constexpr std::uint8_t kInt1 = 0x30;
constexpr std::uint8_t kBit = 0x32;
constexpr std::uint8_t kInt2 = 0x34;
constexpr std::uint8_t kInt4 = 0x38;
constexpr std::uint8_t kInt8 = 0x7F;
constexpr std::uint8_t kIntN = 0x26;
constexpr std::uint8_t kBitN = 0x68;
constexpr std::uint8_t kText = 0x23;
constexpr std::uint8_t kNText = 0x63;
constexpr std::uint8_t kBigVarChar = 0xA7;
constexpr std::uint8_t kBigChar = 0xAF;
constexpr std::uint8_t kNVarChar = 0xE7;
constexpr std::uint8_t kNChar = 0xEF;
}  // namespace type

// A total length of all ones marks NULL in the chunked encoding of (max) types.
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;

// Reverses the LOGIN7 scrambling, which swaps the two halves of a byte and then XORs with 0xA5, so
// the XOR has to come off first. For 'a' (0x61) the wire has 0xB3: 0xB3 ^ 0xA5 is 0x16, and
// swapping gives 0x61.
std::string undo_password(const Bytes& scrambled) {
  Bytes plain(scrambled.size());
  for (std::size_t i = 0; i < scrambled.size(); ++i) {
    const std::uint8_t x = scrambled[i] ^ 0xA5;
    plain[i] = static_cast<std::uint8_t>((x << 4) | (x >> 4));
  }
  return utf16le_to_utf8(plain);
}

// One offset/length pair of the LOGIN7 fixed part, read from the record.
std::string login_text(Reader& fixed, const Bytes& payload, bool password = false) {
  // The offset counts from the start of the payload and the length is in UTF-16 units. Only these
  // four bytes are taken from the caller's reader, so it ends at the next pair.
  const std::uint16_t offset = fixed.u16();
  const std::uint16_t chars = fixed.u16();
  Reader field(payload);
  field.seek(offset);
  if (password) return undo_password(field.bytes(std::size_t{chars} * 2));
  return field.utf16(chars);
}

// Sign-extends a little integer by flipping its sign bit and subtracting it again. With size 2,
// 0xFFFE becomes 0x7FFE, and minus 0x8000 that is -2.
std::int64_t signed_value(std::uint64_t raw, std::size_t size) {
  if (size >= 8) return static_cast<std::int64_t>(raw);
  const std::uint64_t sign = 1ull << (size * 8 - 1);
  return static_cast<std::int64_t>((raw ^ sign) - sign);
}

std::uint64_t read_le(Reader& in, std::size_t size) {
  std::uint64_t value = 0;
  const Bytes bytes = in.bytes(size);
  // Starts at the last byte because it is the most significant: 34 12 gives 0x1234.
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// Names the type by its byte size. Values of up to four bytes are stored as a 32-bit integer,
// while a bigint is stored as decimal text.
void set_int(TdsParam& param, std::int64_t value, std::size_t size) {
  static const char* const kNames[] = {"", "tinyint", "smallint", "", "int", "", "", "", "bigint"};
  param.type = size <= 8 ? kNames[size] : "";
  if (size <= 4) {
    param.value = static_cast<std::int32_t>(value);
  } else {
    param.value = std::to_string(value);
  }
}

// Joins the chunks of a (max) value. The total is compared with the NULL mark and nothing else;
// the zero-length chunk ends the value. An empty string is a zero chunk right away and comes back
// as empty bytes with is_null false.
Bytes read_plp(Reader& in, bool& is_null) {
  const std::uint64_t total = in.u64();
  is_null = total == kPlpNull;
  Bytes out;
  if (is_null) return out;
  for (;;) {
    const std::uint32_t chunk = in.u32();
    if (chunk == 0) break;
    const Bytes part = in.bytes(chunk);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::string narrow_text(const Bytes& bytes, const Bytes& collation) {
  // LCID 0x0419 (Russian) or a CP1251 sort order means Cyrillic; anything else is read as CP1252.
  const bool cyrillic = collation.size() == 5 &&
                        (((collation[0] | (collation[1] << 8)) & 0xFFFF) == 0x0419 ||
                         (collation[4] >= 104 && collation[4] <= 108));
  return code_page_to_utf8(std::string(bytes.begin(), bytes.end()), cyrillic ? 1251 : 1252);
}

// TYPE_INFO and value of one parameter.
void read_value(Reader& in, TdsParam& param) {
  // An unknown code must throw, since without its layout the start of the next parameter cannot be
  // found.
  const std::uint8_t code = in.u8();
  switch (code) {
    // tinyint is unsigned, so it skips signed_value: 0xFF is 255, not -1.
    case type::kInt1: set_int(param, in.u8(), 1); return;
    case type::kInt2: set_int(param, signed_value(read_le(in, 2), 2), 2); return;
    case type::kInt4: set_int(param, signed_value(read_le(in, 4), 4), 4); return;
    case type::kInt8: set_int(param, signed_value(read_le(in, 8), 8), 8); return;
    case type::kBit:
      param.type = "bit";
      param.value = static_cast<std::int32_t>(in.u8() != 0);
      return;
    case type::kIntN:
    case type::kBitN: {
      const std::uint8_t max = in.u8();
      const std::uint8_t size = in.u8();
      // Size zero is NULL. No value bytes follow, so the type name has to come from the declared
      // maximum.
      if (size == 0) {
        param.type = code == type::kBitN ? "bit" : (max == 8 ? "bigint" : "int");
        param.value = std::monostate{};
        return;
      }
      if (size != 1 && size != 2 && size != 4 && size != 8) throw Malformed("bad integer size");
      const std::uint64_t raw = read_le(in, size);
      if (code == type::kBitN) {
        param.type = "bit";
        param.value = static_cast<std::int32_t>(raw != 0);
        return;
      }
      // A one-byte integer is again the unsigned tinyint; the larger sizes are sign-extended.
      set_int(param, code == type::kIntN && size == 1 ? static_cast<std::int64_t>(raw) : signed_value(raw, size),
              size);
      return;
    }
    case type::kNVarChar:
    case type::kNChar:
    case type::kBigVarChar:
    case type::kBigChar: {
      const bool wide = code == type::kNVarChar || code == type::kNChar;
      const std::uint16_t max = in.u16();
      // Wide types send a collation too. It must be consumed even though only narrow text is
      // decoded with it.
      const Bytes collation = in.bytes(5);
      const bool plp = max == 0xFFFF;
      std::string base = code == type::kNVarChar ? "nvarchar" : code == type::kNChar ? "nchar"
                         : code == type::kBigVarChar ? "varchar" : "char";
      // The maximum is in bytes, so a wide type halves it: 100 is reported as nvarchar(50).
      param.type = plp ? base + "(max)" : base + "(" + std::to_string(wide ? max / 2 : max) + ")";
      Bytes data;
      if (plp) {
        bool is_null = false;
        data = read_plp(in, is_null);
        if (is_null) {
          param.value = std::monostate{};
          return;
        }
      } else {
        const std::uint16_t size = in.u16();
        // 0xFFFF is NULL here, while size 0 is an empty string.
        if (size == 0xFFFF) {
          param.value = std::monostate{};
          return;
        }
        data = in.bytes(size);
      }
      param.value = wide ? utf16le_to_utf8(data) : narrow_text(data, collation);
      return;
    }
    case type::kText:
    case type::kNText: {
      in.u32();  // maximum length
      const Bytes collation = in.bytes(5);
      param.type = code == type::kNText ? "ntext" : "text";
      const std::uint32_t size = in.u32();
      if (size == 0xFFFFFFFF) {
        param.value = std::monostate{};
        return;
      }
      const Bytes data = in.bytes(size);
      param.value = code == type::kNText ? utf16le_to_utf8(data) : narrow_text(data, collation);
      return;
    }
    default:
      throw Malformed("parameter type not served by the fake");
  }
}

void skip_all_headers(Reader& in) {
  const std::uint32_t total = in.u32();
  // The total includes its own four bytes, so a total of 22 leaves 18 to skip. A smaller total
  // than 4 would wrap around in the subtraction.
  if (total < 4) throw Malformed("bad ALL_HEADERS");
  in.skip(total - 4);
}

}  // namespace

// Scans the option table of token, offset and length until the 0xFF terminator. The numbers are
// big-endian, unlike those of the other messages here. A table that ends without the terminator
// makes u8 throw.
std::uint8_t prelogin_encryption(const Bytes& payload) {
  Reader in(payload);
  for (;;) {
    const std::uint8_t token = in.u8();
    if (token == 0xFF) return encrypt::kOff;
    const std::uint16_t offset = in.u16be();
    const std::uint16_t length = in.u16be();
    if (token == 0x01 && length >= 1) {
      Reader value(payload);
      // The offset is relative to the start of the payload, not to the option table.
      value.seek(offset);
      return value.u8();
    }
  }
}

// Walks the fixed part in order, while login_text fetches the strings it points to. Fields after
// the database name are not read.
LoginRecord parse_login7(const Bytes& payload) {
  Reader in(payload);
  LoginRecord login;
  in.u32();  // length
  login.tds_version = in.u32();
  login.packet_size = in.u32();
  in.skip(4 + 4 + 4);  // client version, process id, connection id
  in.u8();             // OptionFlags1
  in.u8();             // OptionFlags2
  login.read_only_intent = (in.u8() & kReadOnlyIntent) != 0;
  in.u8();             // OptionFlags3
  in.skip(4 + 4);      // time zone, LCID
  login.host_name = login_text(in, payload);
  login.user = login_text(in, payload);
  login.password = login_text(in, payload, true);
  login.app_name = login_text(in, payload);
  login.server_name = login_text(in, payload);
  in.skip(4);  // extension
  // The text is dropped, but the call moves the reader past the pair so that the database comes
  // next.
  login_text(in, payload);  // client library name
  login_text(in, payload);  // language
  login.database = login_text(in, payload);
  return login;
}

// Reads the first call of the request. Parameter status flags are ignored, so output parameters
// are listed like input ones.
RpcRequest parse_rpc(const Bytes& payload, bool all_headers) {
  Reader in(payload);
  if (all_headers) skip_all_headers(in);
  RpcRequest request;
  const std::uint16_t name_length = in.u16();
  // A name length of 0xFFFF means that a procedure number follows instead of a name.
  if (name_length == 0xFFFF) {
    request.proc_id = in.u16();
  } else {
    request.proc_name = in.utf16(name_length);
  }
  in.u16();  // option flags
  while (in.remaining() > 0) {
    // Looks at the byte without consuming it, because for an ordinary parameter it is the length
    // of the name.
    const std::uint8_t next = payload[in.position()];
    if (next == 0x80 || next == 0xFF || next == 0xFE) break;  // a further batched call
    TdsParam param;
    param.name = in.b_varchar();
    in.u8();  // status flags
    read_value(in, param);
    request.params.push_back(std::move(param));
  }
  return request;
}

std::string parse_batch(const Bytes& payload, bool all_headers) {
  Reader in(payload);
  if (all_headers) skip_all_headers(in);
  // The rest of the payload is the SQL text, two bytes per unit; an odd last byte is left out.
  return in.utf16(in.remaining() / 2);
}

}  // namespace fakes::tds
