/*
 * Replays recorded SQL calls and HTTP requests over blocking loopback sockets with no more
 * protocol code than that takes. A SQL call is written as typed parameters, cut into packets by
 * send(), joined again by receive(), and its answer walked token by token in count_rows().
 * FloorSql keeps TLS off the socket with memory BIOs, because its handshake records travel inside
 * other packets, while FloorHttps lets OpenSSL use the socket itself. FloorSql does its handshake
 * and login in the constructor; FloorHttps connects on the first send() and keeps the last session
 * for resumption. A failed step ends the program through check().
 */
#include "support/floor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "common/tls_groups.hpp"
#include "fakes/tds/wire.hpp"
#include "support/harness.hpp"

namespace bench {

namespace {

using fakes::tds::Bytes;
using fakes::tds::Reader;
using fakes::tds::Writer;

// Packet types, the first byte of each packet header. receive() accepts kBatchReply and kPrelogin
// and fails on others.
constexpr std::uint8_t kBatchReply = 0x04;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;
// Packets before the login, and the size the login asks for after it, as the
// connector's driver asks.
constexpr std::size_t kLoginPacketSize = 4096;
// A full packet of this size still fits in one TLS record, whose limit is 16,384 bytes.
constexpr std::size_t kPacketSize = 16383;
constexpr std::uint16_t kExecuteSql = 10;
// Follows the size in each text type sent; read_type() skips the same five bytes in the types it
// reads.
const Bytes kCollation = {0x19, 0x04, 0xD0, 0x00, 0x00};

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "floor: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "floor: no connection");
  // Without this a small write could wait for the acknowledgement of the one before, and that wait
  // would enter the wall time.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send() may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return that check() can report, where SIGPIPE would kill the process silently.
void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    check(n > 0, "floor: the peer closed while sending");
    sent += static_cast<std::size_t>(n);
  }
}

// A text parameter value: NVARCHAR up to 4,000 characters, else NVARCHAR(MAX) as PLP.
void nvarchar(Writer& out, const std::string& text) {
  // Sizes on the wire are in bytes: 4,000 UTF-16 units make 8,000 bytes and still go the short
  // way, one unit more makes 8,002 and goes as PLP.
  const Bytes wide = fakes::tds::utf8_to_utf16le(text);
  out.u8(0xE7);
  const bool plp = wide.size() > 8000;
  out.u16(plp ? 0xFFFF : 8000);
  out.bytes(kCollation);
  // PLP is the total length in eight bytes, then chunks each led by a four-byte length, then a
  // zero length as the end. Here the whole text is one chunk.
  if (plp) {
    out.u64(wide.size());
    out.u32(static_cast<std::uint32_t>(wide.size()));
    out.bytes(wide);
    out.u32(0);
  } else {
    out.u16(static_cast<std::uint16_t>(wide.size()));
    out.bytes(wide);
  }
}

// The JSON value picks the wire type. The declared `type` counts just for a value that is neither
// integer nor string, which goes as NULL: an int NULL for "int", else an NVARCHAR NULL.
void parameter(Writer& out, const std::string& name, const common::json::Value& value, const std::string& type) {
  out.b_varchar(name);
  out.u8(0);  // status: input
  if (value.is_number_integer()) {
    // INTN: the type, the largest length, then the length of this value and its bytes.
    out.u8(0x26);
    out.u8(4);
    out.u8(4);
    out.u32(static_cast<std::uint32_t>(value.get<std::int32_t>()));
  } else if (value.is_string()) {
    nvarchar(out, value.get<std::string>());
  } else if (type == "int") {
    out.u8(0x26);
    out.u8(4);
    // Length 0 is how INTN says NULL, so no value bytes follow.
    out.u8(0);
  } else {
    out.u8(0xE7);
    out.u16(8000);
    out.bytes(kCollation);
    // 0xFFFF as the length means NULL; a length of 0 would be an empty string.
    out.u16(0xFFFF);
  }
}

// The value of one column of a row, skipped; `column` is its TYPE_INFO as read.
struct Column {
  std::uint8_t type = 0;
  std::uint16_t max = 0;
  std::uint8_t scale = 0;  // of a decimal
};

// Must consume the value to the byte: rows carry no length of their own, so one byte off would
// make the walk read data as tokens.
void skip_value(Reader& in, const Column& column) {
  switch (column.type) {
    case 0xE7: case 0xA7: case 0xEF: case 0xAF:
      // A MAX column sends PLP: all ones in place of the total is NULL, otherwise chunks follow
      // until one of length 0. The total is not relied on; the chunk lengths alone lead to the
      // end.
      if (column.max == 0xFFFF) {
        if (in.u64() == 0xFFFFFFFFFFFFFFFFull) return;
        for (std::uint32_t chunk = in.u32(); chunk != 0; chunk = in.u32()) in.skip(chunk);
        return;
      }
      if (const std::uint16_t size = in.u16(); size != 0xFFFF) in.skip(size);
      return;
    default:
      // A NULL has length 0 here and skips nothing more.
      in.skip(in.u8());  // the byte-length types: INTN, FLTN, BITN, MONEYN, DATETIMN, DECIMALN, dates
  }
}

// Puts the lowest byte first: 34 12 gives 0x1234. It does not extend the sign, which is left to
// the caller, and `size` must not exceed 8, as a wider shift is undefined.
std::int64_t little_endian(Reader& in, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{in.u8()} << (8 * i);
  return static_cast<std::int64_t>(value);
}

// The value of one column of a row, into `out` in its type; a NULL adds nothing.
void decode_value(Reader& in, const Column& column, Decoded& out) {
  switch (column.type) {
    case 0xE7: case 0xEF: {
      // skip_value() can walk such a column, so an answer with one can be counted but not decoded.
      check(column.max != 0xFFFF, "floor: a MAX text it does not decode");
      // The length is in bytes and utf16() is given 16-bit units, hence the half.
      if (const std::uint16_t size = in.u16(); size != 0xFFFF) out.texts.push_back(in.utf16(size / 2));
      return;
    }
    case 0x26: {
      const std::uint8_t size = in.u8();
      if (size == 0) return;
      std::int64_t value = little_endian(in, size);
      // Moves the value's top bit to bit 63 and shifts back arithmetically. Two bytes FE FF read
      // as 65534; shifted by 48 both ways they become -2.
      if (size < 8) value = (value << (64 - 8 * size)) >> (64 - 8 * size);  // the sign of a short integer
      out.integers.push_back(value);
      return;
    }
    case 0x6D: {
      const std::uint8_t size = in.u8();
      if (size == 4) out.reals.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(in.u32())));
      if (size == 8) out.reals.push_back(std::bit_cast<double>(in.u64()));
      check(size == 0 || size == 4 || size == 8, "floor: a float of a length it does not decode");
      return;
    }
    case 0x6A: case 0x6C: {
      const std::uint8_t size = in.u8();
      if (size == 0) return;
      // The length counts this sign byte too, so the loop below starts at 1. With scale 2, length
      // 5, sign 1 and bytes 39 30 00 00, the magnitude is 57 + 48 * 256 = 12345 and the result
      // 123.45.
      const bool positive = in.u8() == 1;
      double magnitude = 0;
      double unit = 1;
      for (std::uint8_t i = 1; i < size; ++i, unit *= 256) magnitude += unit * in.u8();
      out.reals.push_back((positive ? magnitude : -magnitude) / std::pow(10.0, column.scale));
      return;
    }
    // Types without a case above, such as dates and bits, are consumed to keep the place in the
    // row but add nothing to `out`.
    default:
      skip_value(in, column);
  }
}

// How many bytes follow the type byte depends on the type, so an unknown one cannot be stepped
// over and has to fail.
Column read_type(Reader& in) {
  Column column{in.u8(), 0};
  switch (column.type) {
    // The largest length is dropped, since each value brings its own.
    case 0x26: case 0x6D: case 0x68: case 0x6E: case 0x6F: case 0x2A: in.u8(); break;
    case 0x6A: case 0x6C:
      in.skip(2);  // length, precision
      column.scale = in.u8();
      break;
    case 0x28: break;
    case 0xE7: case 0xA7: case 0xEF: case 0xAF:
      // Kept because 0xFFFF changes how the column's values are laid out, not just how long they
      // may be.
      column.max = in.u16();
      in.skip(5);
      break;
    default:
      check(false, "floor: a column type it does not read");
  }
  return column;
}

// Rows of a whole answer, their values decoded into `decoded` when given;
// fails on a server error.
std::size_t count_rows(const Bytes& answer, Decoded* decoded) {
  // Row tokens do not describe themselves: the columns of the latest 0x81 token say how to walk
  // them, so that token has to come before its rows.
  Reader in(answer);
  std::vector<Column> columns;
  std::size_t rows = 0;
  while (in.remaining() > 0) {
    const std::uint8_t token = in.u8();
    switch (token) {
      case 0x81: {
        columns.clear();
        const std::uint16_t count = in.u16();
        // 0xFFFF means no column description follows; the break leaves the switch and goes on with
        // the next token.
        if (count == 0xFFFF) break;
        for (std::uint16_t i = 0; i < count; ++i) {
          in.skip(4 + 2);  // user type, flags
          columns.push_back(read_type(in));
          // The name's length is in characters of two bytes each.
          in.skip(std::size_t{in.u8()} * 2);  // name
        }
        break;
      }
      case 0xD1:
        for (const Column& column : columns) {
          if (decoded != nullptr) decode_value(in, column, *decoded); else skip_value(in, column);
        }
        ++rows;
        break;
      case 0xD2: {
        // This kind of row starts with one bit per column, rounded up to bytes: 10 columns take
        // (10 + 7) / 8 = 2 bytes, and column 9 is bit 1 of the second.
        const Bytes nulls = in.bytes((columns.size() + 7) / 8);
        for (std::size_t i = 0; i < columns.size(); ++i) {
          // A column marked NULL here has no bytes in the row at all, not even a length, so
          // reading one would lose the place.
          if ((nulls[i / 8] & (1u << (i % 8))) != 0) continue;
          if (decoded != nullptr) decode_value(in, columns[i], *decoded); else skip_value(in, columns[i]);
        }
        ++rows;
        break;
      }
      // Stops the run, so that a failed statement is not taken for a short, fast answer.
      case 0xAA: check(false, "floor: the server answered with an error"); break;
      // These tokens carry their own length in two bytes; the two cases below have a fixed size
      // instead.
      case 0xAB: case 0xAD: case 0xE3: in.skip(in.u16()); break;
      case 0x79: in.skip(4); break;
      // Status, command and the server's row count. That count is not used: the result is the rows
      // actually walked.
      case 0xFD: case 0xFE: case 0xFF: in.skip(12); break;
      default: check(false, "floor: a token it does not read");
    }
  }
  return rows;
}

// Builds a fixed part of offset and length pairs and, beside it, the texts they point to, then
// joins the two. Offsets count from the start of the record.
Bytes login_record(const std::string& user, const std::string& password, const std::string& database) {
  // The order is that of the wire, and the loop relies on positions: index 2 is the password, and
  // the unused extension pair goes before index 5.
  const std::vector<std::string> texts = {"floor", user, password, "floor", "127.0.0.1", "floor", "", database};
  // 36 bytes of header fields, 8 text pairs and the extension pair of 4 bytes each, 6 of client ID
  // and 16 of trailing fields: 36 + 36 + 6 + 16 = 94.
  constexpr std::size_t kFixed = 94;
  Writer data;
  Writer fixed;
  fixed.u32(0);  // length, patched below
  fixed.u32(0x74000004);
  fixed.u32(kPacketSize);
  fixed.u32(0);  // client version
  fixed.u32(0);  // process id
  fixed.u32(0);  // connection id
  fixed.u8(0xE0);  // OptionFlags1
  fixed.u8(0x03);  // OptionFlags2: ODBC
  fixed.u8(0);
  fixed.u8(0);
  fixed.u32(0);  // time zone
  fixed.u32(0);  // LCID
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == 5) {  // the extension, none
      fixed.u16(0);
      fixed.u16(0);
    }
    Bytes wide = fakes::tds::utf8_to_utf16le(texts[i]);
    if (i == 2) {
      // LOGIN7 wants each password byte with its halves swapped and then XORed: 0x61 becomes 0x16,
      // then 0xB3.
      for (std::uint8_t& b : wide) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    }
    // The offset is in bytes, the length in UTF-16 units. The first text, "floor", is at 94 with
    // length 5 and takes 10 bytes, so the user name starts at 104.
    fixed.u16(static_cast<std::uint16_t>(kFixed + data.size()));
    fixed.u16(static_cast<std::uint16_t>(wide.size() / 2));
    data.bytes(wide);
  }
  for (int i = 0; i < 6; ++i) fixed.u8(0);  // client ID
  for (int i = 0; i < 4; ++i) fixed.u32(0);  // SSPI, attach file, change password, long SSPI
  // The offsets above were computed from kFixed before this part was complete; a field added or
  // dropped without changing it would shift them all.
  check(fixed.size() == kFixed, "floor: LOGIN7 fixed part");
  Bytes record = fixed.take();
  record.insert(record.end(), data.data().begin(), data.data().end());
  const auto size = static_cast<std::uint32_t>(record.size());
  // The total is known just now, so it overwrites the zero written first, lowest byte first.
  for (int i = 0; i < 4; ++i) record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return record;
}

}  // namespace

SslContext client_context(const std::string& ca_pem) {
  SslContext ctx(SSL_CTX_new(TLS_client_method()));
  check(ctx != nullptr, "floor: no TLS context");
  // The BIO reads from the string in place, without a copy.
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  check(ca != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca) == 1, "floor: bad CA");
  // The store took its own reference, so this one has to be released.
  X509_free(ca);
  // Makes the handshake itself fail when the server's chain does not lead to the CA in the store.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  check(SSL_CTX_set1_groups_list(ctx.get(), common::tls_groups) == 1, "floor: no key exchange groups");
  return ctx;
}

// ---- FloorSql --------------------------------------------------------------

FloorSql::FloorSql(SSL_CTX* context, int port, const std::string& user, const std::string& password,
                   const std::string& database)
    : fd_(connect_loopback(port)), packet_size_(kLoginPacketSize) {
  Writer prelogin;  // VERSION and ENCRYPTION (on)
  // Each option is a type, an offset and a length, big-endian. Two options of 5 bytes and the end
  // mark take 11, so VERSION's 6 bytes start at 11 and ENCRYPTION's single byte at 17.
  prelogin.u8(0x00); prelogin.u16be(11); prelogin.u16be(6);
  prelogin.u8(0x01); prelogin.u16be(17); prelogin.u16be(1);
  prelogin.u8(0xFF);
  prelogin.u32be(0x0F000000); prelogin.u16(0);
  prelogin.u8(0x01);
  send(kPrelogin, prelogin.data());
  receive();

  ssl_ = SSL_new(context);
  // OpenSSL reads and writes memory, so that the code can wrap the handshake records in packets
  // and later send them bare.
  rbio_ = BIO_new(BIO_s_mem());
  wbio_ = BIO_new(BIO_s_mem());
  // Hands both BIOs to the SSL object, which frees them in SSL_free(); they must not be freed
  // separately.
  SSL_set_bio(ssl_, rbio_, wbio_);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  SSL_set_connect_state(ssl_);
  handshaking_ = true;
  // One turn advances the handshake, sends what OpenSSL produced, and waits for the server if it
  // is not done. Sending comes before the test for success because the last step may itself leave
  // records the server still needs.
  for (;;) {
    const int result = SSL_do_handshake(ssl_);
    std::array<std::uint8_t, 16384> buffer{};
    Bytes flight;
    for (int n = 0; (n = BIO_read(wbio_, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
      flight.insert(flight.end(), buffer.begin(), buffer.begin() + n);
    }
    if (!flight.empty()) {
      handshaking_ = false;  // the flight goes out as a plain PRELOGIN message
      send(kPrelogin, flight);
      handshaking_ = true;
    }
    if (result == 1) break;
    // WANT_READ just means that the server's next records are needed; other results are failures.
    check(SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ, "floor: TLS handshake failed");
    handshaking_ = false;
    const Bytes answer = receive();
    handshaking_ = true;
    BIO_write(rbio_, answer.data(), static_cast<int>(answer.size()));
  }
  handshaking_ = false;
  // From here send() and receive() pass whole packets through TLS, so this has to be set before
  // the login goes out.
  in_tls_ = true;
  send(kLogin7, login_record(user, password, database));
  const Bytes ack = receive();
  // An answer that opens with the error token is a refusal.
  check(!ack.empty() && ack[0] != 0xAA, "floor: login refused");
  // Raised after the answer, since the size asked for in the login holds from then on.
  packet_size_ = kPacketSize;
}

FloorSql::~FloorSql() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FloorSql::call(const common::json::Value& recorded, Decoded* decoded) {
  Writer out;
  // 22 is these four bytes plus one header of 18: its length (4), type (2), descriptor (8) and
  // request count (4).
  out.u32(22);  // ALL_HEADERS: the transaction descriptor
  out.u32(18);
  out.u16(2);
  out.u64(0);
  out.u32(1);
  // Stands where the length of a procedure name would be and says that a number follows.
  out.u16(0xFFFF);
  out.u16(kExecuteSql);
  out.u16(0);
  // The statement and its declarations go by position, without names; the parameters after them
  // are matched by name.
  parameter(out, "", recorded.at("statement"), "nvarchar");
  parameter(out, "", recorded.at("declarations"), "nvarchar");
  for (const auto& param : recorded.at("params")) {
    parameter(out, param.at("name").get<std::string>(), param.at("value"), param.at("type").get<std::string>());
  }
  send(kRpc, out.data());
  // The whole answer is in memory before its rows are walked.
  return count_rows(receive(), decoded);
}

// SSL_write() just leaves records in wbio_; nothing reaches the server until this empties it onto
// the socket.
void FloorSql::pump_out() {
  std::array<std::uint8_t, 16384> buffer{};
  for (int n = 0; (n = BIO_read(wbio_, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
    write_all(fd_, buffer.data(), static_cast<std::size_t>(n));
  }
}

// One blocking read of whatever has arrived, be it part of a record or several. False means the
// peer closed or the read failed.
bool FloorSql::pump_in() {
  std::array<std::uint8_t, 65536> buffer{};
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n <= 0) return false;
  BIO_write(rbio_, buffer.data(), static_cast<int>(n));
  return true;
}

void FloorSql::plain_read(std::uint8_t* data, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    // SSL_read() is tried before the socket: the bytes wanted may already be in rbio_ from an
    // earlier read, and waiting on the socket then could block for good.
    if (in_tls_) {
      const int n = SSL_read(ssl_, data + got, static_cast<int>(size - got));
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      check(SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ && pump_in(), "floor: the server closed");
      continue;
    }
    const ssize_t n = ::recv(fd_, data + got, size - got, 0);
    check(n > 0, "floor: the server closed");
    got += static_cast<std::size_t>(n);
  }
}

// Cuts the payload into packets with an 8-byte header whose big-endian length includes the header.
// At a packet size of 4,096, a payload of 5,000 bytes goes as 4,088 and 912, with lengths 4,096
// and 920. The packet number wraps after 255.
void FloorSql::send(std::uint8_t type, const Bytes& payload) {
  const std::size_t body = packet_size_ - 8;
  std::uint8_t id = 1;
  std::size_t at = 0;
  // Tested at the end so that an empty payload still sends one packet, marked as the last.
  do {
    const std::size_t part = std::min(body, payload.size() - at);
    const bool last = at + part == payload.size();
    Bytes packet = {type, static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>((part + 8) >> 8),
                    static_cast<std::uint8_t>(part + 8), 0, 0, id++, 0};
    packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + part));
    if (in_tls_) {
      check(SSL_write(ssl_, packet.data(), static_cast<int>(packet.size())) > 0, "floor: TLS write failed");
      pump_out();
    } else {
      write_all(fd_, packet.data(), packet.size());
    }
    at += part;
  } while (at < payload.size());
}

Bytes FloorSql::receive() {
  Bytes message;
  for (;;) {
    std::array<std::uint8_t, 8> head{};
    plain_read(head.data(), head.size());
    const std::size_t length = (std::size_t{head[2]} << 8) | head[3];
    // The length includes the header; a smaller one would wrap around in the subtractions below.
    check(length >= 8, "floor: bad packet");
    check(head[0] == kBatchReply || head[0] == kPrelogin, "floor: unexpected packet type");
    const std::size_t at = message.size();
    message.resize(at + length - 8);
    plain_read(message.data() + at, length - 8);
    // Bit 0 of the status marks the last packet of the message.
    if ((head[1] & 1) != 0) return message;
  }
}

// ---- FloorHttps ------------------------------------------------------------

FloorHttps::FloorHttps(SSL_CTX* context, int port, std::string host, bool new_connection_per_post)
    : context_(context), port_(port), host_(std::move(host)), new_connection_per_post_(new_connection_per_post) {}

FloorHttps::~FloorHttps() {
  close();
  SSL_SESSION_free(session_);
}

void FloorHttps::connect() {
  fd_ = connect_loopback(port_);
  ssl_ = SSL_new(context_);
  // The SSL object does not own the socket given this way, so close() closes fd_ itself.
  SSL_set_fd(ssl_, fd_);
  SSL_set_tlsext_host_name(ssl_, host_.c_str());
  // Has the certificate checked against the host name; the line above merely tells the server
  // which name is wanted.
  SSL_set1_host(ssl_, host_.c_str());
  // Has to come before SSL_connect(). The server may still choose a full handshake, which send()
  // checks for.
  if (session_ != nullptr) SSL_set_session(ssl_, session_);
  check(SSL_connect(ssl_) == 1, "floor: HTTPS handshake failed");
  ++connections_;
}

void FloorHttps::close() {
  // Shut down, not dropped: OpenSSL keeps only the session of a connection
  // closed cleanly resumable.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
  // Reset so that send() sees there is no connection and opens one, and a second close() does
  // nothing.
  ssl_ = nullptr;
  fd_ = -1;
}

int FloorHttps::send(const common::json::Value& logged) {
  const bool fresh = new_connection_per_post_ && logged.at("method") == "POST";
  if (fresh) close();
  // The first connection has no session to offer, so its full handshake is accepted.
  const bool resumable = session_ != nullptr;
  if (ssl_ == nullptr) connect();
  check(!fresh || !resumable || SSL_session_reused(ssl_) == 1, "floor: a new connection did not resume the session");
  const std::string body = logged.at("body").get<std::string>();
  std::string request = logged.at("method").get<std::string>() + " " + logged.at("target").get<std::string>() +
                        " HTTP/1.1\r\nHost: " + host_ + "\r\nAccept: application/json\r\n";
  if (logged.contains("authorization")) request += "Authorization: " + logged.at("authorization").get<std::string>() + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  check(SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0, "floor: HTTPS write failed");
  std::string rest;
  const std::string head = read_answer_head(rest);
  // The status follows "HTTP/1.1 ", which is 9 characters.
  const int status = std::atoi(head.c_str() + 9);
  const auto length_at = head.find("Content-Length: ");
  check(length_at != std::string::npos, "floor: an answer without Content-Length");
  // 16 is the length of "Content-Length: ".
  const std::size_t length = std::strtoull(head.c_str() + length_at + 16, nullptr, 10);
  std::array<char, 65536> buffer{};
  // `rest` may already hold the start of the body, or all of it, read along with the head. Reading
  // up to the length leaves the connection ready for the next request.
  while (rest.size() < length) {
    const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    check(n > 0, "floor: the answer body was cut");
    rest.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // Read after an answer: a TLS 1.3 session's ticket comes after the handshake.
  SSL_SESSION_free(session_);
  // Takes a reference of its own, so the session outlives the SSL object. It has to happen before
  // the close below, which frees that object.
  session_ = SSL_get1_session(ssl_);
  if (head.find("Connection: close") != std::string::npos) close();
  return status;
}

// Returns the head up to and including its last line break and puts what was read beyond the blank
// line into `rest`. The whole text is searched after each read, because the blank line can be
// split between two.
std::string FloorHttps::read_answer_head(std::string& rest) {
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    if (const auto end = text.find("\r\n\r\n"); end != std::string::npos) {
      rest = text.substr(end + 4);
      return text.substr(0, end + 2);
    }
    const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    check(n > 0, "floor: no answer head");
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

void replace_file(const std::filesystem::path& path, const std::string& bytes) {
  // In the same folder, hence on the same file system, where rename() can replace the target in
  // one step.
  const auto temporary = path.string() + ".floor";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0, "floor: no file");
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "floor: short write");
  // The flush comes before the rename, so that the final name is not given to contents that are
  // still on their way to disk.
  check(::fsync(fd) == 0 && ::close(fd) == 0, "floor: no flush");
  check(std::rename(temporary.c_str(), path.c_str()) == 0, "floor: no rename");
}

}  // namespace bench
