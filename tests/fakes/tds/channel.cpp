/*
 * Moves TDS messages over one socket, in plain form or inside TLS. OpenSSL never touches the
 * socket: it reads and writes two memory BIOs, and the code here carries their bytes to and from
 * the descriptor. Incoming bytes pass through fill() into in_, from which read_message() cuts
 * packets and joins them into a message; send_message() does the reverse. The states are plain,
 * handshaking (TLS bytes wrapped in PRELOGIN packets), TLS, and plain again after stop_tls(), and
 * fill() and send_message() pick their path from ssl_ and handshaking_.
 */
#include "fakes/tds/channel.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "fakes/test_ca.hpp"

namespace fakes::tds {
namespace {

constexpr std::size_t kHeaderSize = 8;
// Limits how much read_message() gathers from a peer that never sets the end-of-message flag.
constexpr std::size_t kMaxMessage = 256u * 1024u * 1024u;
constexpr std::uint8_t kEndOfMessage = 0x01;

// Waits for the descriptor to become ready for `events`; false when the server
// stops, the wait fails or the timeout (-1: none) passes.
int wait_fd(int fd, int stop_fd, short events, int timeout_ms) {
  // The result is 1 when fd is ready, 0 when the time passed, and -1 on a stop or a failed poll.
  // Stop is checked first, so it wins even when data is waiting.
  std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    // The wait starts again with the full timeout, so a signal can lengthen a limited wait.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (fds[1].revents != 0) return -1;
    return n == 0 ? 0 : 1;
  }
}

}  // namespace

Channel::Channel(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

Channel::~Channel() {
  // SSL_free also frees both BIOs, which ssl_ owns since SSL_set_bio. The channel closes fd_ but
  // leaves stop_fd_ open, as it belongs to the server.
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
}

bool Channel::stopping() const {
  pollfd p{stop_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool Channel::raw_read(Bytes& out) {
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    if (wait_fd(fd_, stop_fd_, POLLIN, -1) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed; callers see that the same way as an error or a stop.
    if (n <= 0) return false;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return true;
  }
}

bool Channel::raw_write(const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    if (wait_fd(fd_, stop_fd_, POLLOUT, -1) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process.
    const ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool Channel::flush_tls() {
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    const int n = BIO_read(wbio_, buffer.data(), static_cast<int>(buffer.size()));
    // An empty memory BIO gives a result of zero or less, which here means everything was sent.
    if (n <= 0) return true;
    if (!raw_write(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

bool Channel::fill() {
  // During the handshake the TLS bytes lie inside plain TDS packets, so the socket bytes are
  // already what read_message() needs.
  if (ssl_ == nullptr || handshaking_) return raw_read(in_);
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      in_.insert(in_.end(), buffer.begin(), buffer.begin() + n);
      return true;
    }
    // WANT_READ only says that rbio_ holds no complete record yet. Anything else ends the stream,
    // and the error queue is emptied because SSL_get_error consults it on later calls.
    if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return false;
    }
    // OpenSSL may have queued output while reading, and the peer may be waiting for it, so it goes
    // out before the blocking read.
    if (!flush_tls()) return false;
    Bytes raw;
    if (!raw_read(raw)) return false;
    BIO_write(rbio_, raw.data(), static_cast<int>(raw.size()));
  }
}

bool Channel::read_exact(std::size_t count, Bytes& out) {
  while (in_.size() < count) {
    if (!fill()) return false;
  }
  // Bytes beyond count stay in in_ for the next call, as one read can bring several packets.
  out.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(count));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(count));
  return true;
}

// After login-only encryption a client may still send the TLS close alert on the
// plain stream; it is dropped.
bool Channel::skip_tls_alert() {
  while (in_.size() < 5) {
    if (!fill()) return false;
  }
  // A TLS record starts with its type (0x15 is an alert), two version bytes and a big-endian
  // length. With length bytes 00 1A, 5 + 26 = 31 bytes are dropped, then the check runs again for
  // a further alert. Looking at 5 bytes never waits for too much, since a TDS header has 8.
  if (in_[0] != 0x15 || in_[1] != 0x03) return true;
  const std::size_t length = (static_cast<std::size_t>(in_[3]) << 8) | in_[4];
  Bytes record;
  if (!read_exact(5 + length, record)) return false;
  return skip_tls_alert();
}

std::optional<Message> Channel::read_message() {
  Message message;
  bool first = true;
  for (;;) {
    if (after_tls_ && ssl_ == nullptr && !skip_tls_alert()) return std::nullopt;
    Bytes header;
    if (!read_exact(kHeaderSize, header)) return std::nullopt;
    const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    // The length field counts the header too, so 8 is an empty packet and anything less is
    // malformed.
    if (length < kHeaderSize) return std::nullopt;
    if (message.payload.size() + length > kMaxMessage) return std::nullopt;
    Bytes body;
    if (!read_exact(length - kHeaderSize, body)) return std::nullopt;
    if (first) message.type = header[0];
    first = false;
    message.payload.insert(message.payload.end(), body.begin(), body.end());
    if ((header[1] & kEndOfMessage) != 0) return message;
  }
}

bool Channel::send_message(std::uint8_t type, const Bytes& payload) {
  // With a packet size of 4096, a payload of 5000 bytes goes out as 4088 and 912 bytes, with
  // length fields 4096 and 920. A size too small to carry data falls back to 4088.
  const std::size_t chunk = packet_size_ > kHeaderSize + 1 ? packet_size_ - kHeaderSize : 4088;
  Bytes out;
  std::size_t at = 0;
  std::uint8_t packet_id = 1;
  // The body runs at least once, so an empty payload still sends one header with the
  // end-of-message flag.
  do {
    const std::size_t size = std::min(chunk, payload.size() - at);
    const bool last = at + size == payload.size();
    const std::size_t length = size + kHeaderSize;
    out.push_back(type);
    out.push_back(last ? kEndOfMessage : 0);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(0);
    out.push_back(0);
    out.push_back(packet_id++);
    out.push_back(0);
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < payload.size());
  if (ssl_ == nullptr || handshaking_) return raw_write(out.data(), out.size());
  std::size_t written = 0;
  while (written < out.size()) {
    const int n = SSL_write(ssl_, out.data() + written, static_cast<int>(out.size() - written));
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    written += static_cast<std::size_t>(n);
    if (!flush_tls()) return false;
  }
  return true;
}

bool Channel::start_tls(SSL_CTX* context, const Bytes& client_hello) {
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr) return false;
  rbio_ = BIO_new(BIO_s_mem());
  wbio_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, rbio_, wbio_);
  SSL_set_accept_state(ssl_);
  // Must be set before the first send_message() and read_message() below, or they would try to
  // pass handshake packets through the unfinished TLS session.
  handshaking_ = true;
  BIO_write(rbio_, client_hello.data(), static_cast<int>(client_hello.size()));
  for (;;) {
    const int result = SSL_do_handshake(ssl_);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    Bytes flight;
    std::array<std::uint8_t, 16384> buffer{};
    for (int n = 0; (n = BIO_read(wbio_, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
      flight.insert(flight.end(), buffer.begin(), buffer.begin() + n);
    }
    // The flight is sent before the result is examined, because the step that completes the
    // handshake can also leave bytes the client needs.
    if (!flight.empty() && !send_message(packet::kPrelogin, flight)) return false;
    if (result == 1) break;
    if (error != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return false;
    }
    auto message = read_message();
    if (!message || message->type != packet::kPrelogin) return false;
    BIO_write(rbio_, message->payload.data(), static_cast<int>(message->payload.size()));
  }
  handshaking_ = false;
  version_ = SSL_get_version(ssl_);
  group_ = negotiated_group(*ssl_);
  // Bytes read past the last PRELOGIN packet are already bare TLS records. Left in in_, they would
  // be taken for decrypted TDS data.
  if (!in_.empty()) {
    BIO_write(rbio_, in_.data(), static_cast<int>(in_.size()));
    in_.clear();
  }
  return true;
}

bool Channel::renegotiate() {
  if (ssl_ == nullptr) return false;
  SSL_clear_options(ssl_, SSL_OP_NO_RENEGOTIATION);
  // On the server side this only sends the request for a new handshake; the loop below lets the
  // client's answer through.
  if (SSL_renegotiate(ssl_) != 1 || SSL_do_handshake(ssl_) != 1 || !flush_tls()) {
    ERR_clear_error();
    return false;
  }
  // Records are read until the new handshake is done; data before that
  // means the client went on without it.
  while (SSL_renegotiate_pending(ssl_) == 1) {
    std::uint8_t byte = 0;
    // Peeking makes OpenSSL process handshake records without consuming application data.
    const int n = SSL_peek(ssl_, &byte, 1);
    if (n > 0 || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return false;
    }
    if (!flush_tls()) return false;
    // The peek may have finished the handshake; another read would then wait for bytes the client
    // has no reason to send.
    if (SSL_renegotiate_pending(ssl_) != 1) break;
    Bytes raw;
    if (!raw_read(raw)) return false;
    BIO_write(rbio_, raw.data(), static_cast<int>(raw.size()));
  }
  return true;
}

void Channel::stop_tls() {
  if (ssl_ == nullptr) return;
  SSL_free(ssl_);
  ssl_ = nullptr;
  rbio_ = nullptr;
  wbio_ = nullptr;
  // From now on read_message() looks for a late alert before each packet.
  after_tls_ = true;
}

bool Channel::wait_input(std::chrono::milliseconds timeout) {
  // Bytes already held in in_, in OpenSSL or in rbio_ no longer make the socket readable, so they
  // are checked before polling.
  if (!in_.empty()) return true;
  if (ssl_ != nullptr && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(rbio_) > 0)) return true;
  // A negative timeout would make poll wait without end, so it becomes 0.
  const int ms = static_cast<int>(std::max<std::int64_t>(0, timeout.count()));
  // A stop or a failure gives -1 and so counts as input; the read that follows reports it.
  return wait_fd(fd_, stop_fd_, POLLIN, ms) != 0;
}

void Channel::drain_forever() {
  in_.clear();
  Bytes sink;
  while (raw_read(sink)) sink.clear();
}

}  // namespace fakes::tds
