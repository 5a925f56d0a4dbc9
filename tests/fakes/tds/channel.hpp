#pragma once
// One TDS connection of the fake server: TDS packets over a TCP socket, with TLS
// negotiated inside PRELOGIN packets and then carried directly on the socket.
// Every wait also watches the server's stop descriptor.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fakes/tds/wire.hpp"

namespace fakes::tds {

namespace packet {
inline constexpr std::uint8_t kBatch = 0x01;
inline constexpr std::uint8_t kReply = 0x04;
inline constexpr std::uint8_t kAttention = 0x06;
inline constexpr std::uint8_t kRpc = 0x03;
inline constexpr std::uint8_t kLogin7 = 0x10;
inline constexpr std::uint8_t kPrelogin = 0x12;
}  // namespace packet

struct Message {
  std::uint8_t type = 0;
  Bytes payload;
};

class Channel {
 public:
  Channel(int fd, int stop_fd);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // The next whole message (packets up to the end-of-message flag); nothing when
  // the peer closed, the server stops or the stream is malformed.
  std::optional<Message> read_message();
  // Splits the message into packets of the negotiated size.
  bool send_message(std::uint8_t type, const Bytes& payload);

  // Server side of the TLS handshake carried in PRELOGIN packets, starting from the
  // client's first flight; afterwards the stream is TLS records on the socket.
  bool start_tls(SSL_CTX* context, const Bytes& client_hello);
  // Asks the client for a new handshake (TLS 1.2) and waits until it is done;
  // false when the client refused it or the connection ended.
  bool renegotiate();
  // Back to plain TDS after an encrypted LOGIN7 (login-only encryption).
  void stop_tls();
  [[nodiscard]] bool tls_active() const { return ssl_ != nullptr; }
  [[nodiscard]] const std::string& tls_version() const { return version_; }
  [[nodiscard]] const std::string& tls_group() const { return group_; }

  // Waits until input arrives, the peer closes or the time passes; false when the
  // time passed with nothing to read. Stop counts as input.
  bool wait_input(std::chrono::milliseconds timeout);
  [[nodiscard]] bool stopping() const;

  void set_packet_size(std::size_t size) { packet_size_ = size; }
  // Reads and drops everything until the peer closes or the server stops.
  void drain_forever();

 private:
  bool fill();              // more plaintext into in_
  bool raw_read(Bytes& out);  // some bytes from the socket
  bool raw_write(const std::uint8_t* data, std::size_t size);
  bool flush_tls();           // encrypted output to the socket
  bool read_exact(std::size_t count, Bytes& out);
  bool read_handshake_message(Bytes& out);
  bool skip_tls_alert();

  int fd_;
  int stop_fd_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;  // owned by ssl_
  bool after_tls_ = false;
  bool handshaking_ = false;
  std::string version_;
  std::string group_;  // the handshake's key exchange group
  Bytes in_;
  std::size_t packet_size_ = 4096;
};

}  // namespace fakes::tds
