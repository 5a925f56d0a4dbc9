// The relay between the driver and the server: pre-login, TLS, then bytes.

#include "ambrova/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "ambrova/own_socket.hpp"

namespace ambrova {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char packet_prelogin = 0x12;
constexpr unsigned char packet_reply = 0x04;
constexpr unsigned char status_end = 0x01;
constexpr std::size_t header_size = 8;
constexpr std::size_t handshake_packet = 4096;
constexpr unsigned char option_encryption = 0x01;
constexpr unsigned char option_end = 0xff;
constexpr unsigned char encrypt_on = 0x01;
constexpr unsigned char encrypt_not_supported = 0x02;
constexpr unsigned char encrypt_required = 0x03;
// A pre-login message is a few dozen bytes; a handshake flight carries the
// server's certificate chain. Anything longer is neither.
constexpr std::size_t longest_prelogin = 4096;
constexpr std::size_t longest_flight = 256 * 1024;
// Room for connections of other users queued before the driver's own, which
// are accepted and closed one by one.
constexpr int listen_backlog = 64;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

struct AddrFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

int poll_ms(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for `events` on `fd`; false on stop, at `until` or on an error.
bool wait_for(int fd, short events, int stop_fd, std::optional<Clock::time_point> until) {
  for (;;) {
    if (until && Clock::now() >= *until) return false;
    std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop_fd, POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), poll_ms(until));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Repeats `step` (one send or receive of the `left` bytes from `done` on)
// until all `size` bytes have moved, waiting for `events` while the socket
// would block; false on stop, at `until`, on an error or a closed peer.
template <class Step>
bool move_all(int fd, std::size_t size, short events, int stop_fd, std::optional<Clock::time_point> until,
              Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, events, stop_fd, until)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size, int stop_fd,
               std::optional<Clock::time_point> until) {
  return move_all(fd, size, POLLOUT, stop_fd, until, [&](std::size_t done, std::size_t left) {
    return ::send(fd, data + done, left, MSG_NOSIGNAL);
  });
}

bool read_exact(int fd, unsigned char* data, std::size_t size, int stop_fd,
                Clock::time_point until) {
  return move_all(fd, size, POLLIN, stop_fd, until, [&](std::size_t done, std::size_t left) {
    return ::recv(fd, data + done, left, 0);
  });
}

// One whole TDS message (packets up to the one marked last), its payload only.
std::optional<Bytes> read_message(int fd, int stop_fd, Clock::time_point until,
                                  std::size_t longest, unsigned char& type) {
  Bytes payload;
  for (;;) {
    std::array<unsigned char, header_size> header{};
    if (!read_exact(fd, header.data(), header.size(), stop_fd, until)) return std::nullopt;
    const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
    if (length < header_size || payload.size() + length - header_size > longest) {
      return std::nullopt;
    }
    type = header[0];
    const std::size_t old = payload.size();
    payload.resize(old + length - header_size);
    if (!read_exact(fd, payload.data() + old, length - header_size, stop_fd, until)) {
      return std::nullopt;
    }
    if ((header[1] & status_end) != 0) return payload;
  }
}

// The payload in packets of `type` of at most `handshake_packet` bytes.
bool write_message(int fd, unsigned char type, const Bytes& payload, int stop_fd,
                   Clock::time_point until) {
  constexpr std::size_t room = handshake_packet - header_size;
  std::size_t at = 0;
  unsigned char id = 1;
  do {
    const std::size_t part = std::min(room, payload.size() - at);
    const bool last = at + part == payload.size();
    const std::size_t length = part + header_size;
    Bytes packet{type,
                 static_cast<unsigned char>(last ? status_end : 0),
                 static_cast<unsigned char>(length >> 8),
                 static_cast<unsigned char>(length & 0xff),
                 0,
                 0,
                 id++,
                 0};
    packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + part));
    if (!write_all(fd, packet.data(), packet.size(), stop_fd, until)) return false;
    at += part;
  } while (at < payload.size());
  return true;
}

// Where one option of a pre-login message keeps its value.
struct PreloginOption {
  unsigned char token = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The options of a pre-login message, up to its end mark. Nothing when the
// list runs past the message, a value lies outside it or an option comes
// twice: a reader that takes the first of two and one that takes the last
// would understand different messages.
std::optional<std::vector<PreloginOption>> prelogin_options(const Bytes& payload) {
  std::vector<PreloginOption> options;
  for (std::size_t at = 0; at < payload.size(); at += 5) {
    if (payload[at] == option_end) return options;
    if (at + 5 > payload.size()) return std::nullopt;
    const PreloginOption option{payload[at], (std::size_t{payload[at + 1]} << 8) | payload[at + 2],
                                (std::size_t{payload[at + 3]} << 8) | payload[at + 4]};
    if (option.offset + option.length > payload.size() ||
        std::any_of(options.begin(), options.end(),
                    [&](const PreloginOption& seen) { return seen.token == option.token; })) {
      return std::nullopt;
    }
    options.push_back(option);
  }
  return std::nullopt;
}

// The place of the encryption option's one-byte value in a pre-login payload.
std::optional<std::size_t> encryption_at(const Bytes& payload) {
  const auto options = prelogin_options(payload);
  if (!options) return std::nullopt;
  for (const PreloginOption& option : *options) {
    if (option.token != option_encryption) continue;
    if (option.length != 1) return std::nullopt;
    return option.offset;
  }
  return std::nullopt;
}

// The pre-login answer the driver gets, of the relay's own making: nothing
// of the server's answer, which no certificate vouches for, reaches the
// driver. A version of zeros and "not supported": the driver speaks plain
// TDS to this relay, which keeps the whole connection in TLS.
Bytes relay_answer() {
  constexpr unsigned char option_version = 0x00;
  constexpr unsigned char version_at = 11;  // after two options and the end mark
  constexpr unsigned char version_size = 6;
  return {option_version, 0, version_at, 0, version_size,
          option_encryption, 0, version_at + version_size, 0, 1,
          option_end,
          0, 0, 0, 0, 0, 0,
          encrypt_not_supported};
}

bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, sizeof(in6_addr)> address{};
  return ::inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

// What the relay carries at most per socket call. Above a TLS record (16
// KiB): a burst of rows arrives in one receive and leaves in one send.
constexpr std::size_t carry_room = 64 * 1024;
// Each way of the session's BIO pair holds a whole handshake flight, or a
// carried burst with a partial record left over; the relay receives into it
// and sends from it in place. It holds records only, never plain bytes.
constexpr std::size_t pair_room = longest_flight + carry_room;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A TLS session and the network end of its BIO pair: what the server sent is
// written into `network`, what the session has to send is read from it.
struct TlsLink {
  SslPtr ssl;
  std::unique_ptr<BIO, BioFree> network;
};

// A TLS session that checks the certificate against the host as typed.
std::optional<TlsLink> client_session(SSL_CTX* trust, const std::string& host) {
  TlsLink link{SslPtr(SSL_new(trust)), nullptr};
  if (!link.ssl) return std::nullopt;
  BIO* inner = nullptr;
  BIO* outer = nullptr;
  if (BIO_new_bio_pair(&inner, pair_room, &outer, pair_room) != 1) return std::nullopt;
  link.network.reset(outer);
  SSL_set_bio(link.ssl.get(), inner, inner);
  SSL* ssl = link.ssl.get();
  SSL_set_connect_state(ssl);
  // "f*.example.org" would stand for names its owner was never shown to hold.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = false;
  if (is_ip_literal(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named = SSL_set1_host(ssl, host.c_str()) == 1 &&
            SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!named) return std::nullopt;
  return link;
}

// What the session has to send, taken out of the pair.
Bytes pending_output(BIO* network) {
  Bytes out;
  std::array<unsigned char, 16384> chunk{};
  for (int n = 0; (n = BIO_read(network, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

// The TLS handshake carried in pre-login packets, as TDS 7 does it.
bool handshake(const TlsLink& link, int server, int stop_fd, Clock::time_point until) {
  SSL* ssl = link.ssl.get();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    const Bytes flight = pending_output(link.network.get());
    if (!flight.empty() && !write_message(server, packet_prelogin, flight, stop_fd, until)) {
      return false;
    }
    if (result == 1) return SSL_get_verify_result(ssl) == X509_V_OK;
    if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) return false;
    unsigned char type = 0;
    auto message = read_message(server, stop_fd, until, longest_flight, type);
    if (!message || message->empty()) return false;
    const int size = static_cast<int>(message->size());
    if (BIO_write(link.network.get(), message->data(), size) != size) return false;
  }
}

// The buffers of the carrying; the plain one holds the login record and the
// rows, so both are wiped before they are freed.
struct CarryBuffers {
  std::vector<unsigned char> in = std::vector<unsigned char>(carry_room);
  std::vector<unsigned char> out = std::vector<unsigned char>(carry_room);

  CarryBuffers() = default;
  CarryBuffers(const CarryBuffers&) = delete;
  CarryBuffers& operator=(const CarryBuffers&) = delete;
  ~CarryBuffers() {
    OPENSSL_cleanse(in.data(), in.size());
    OPENSSL_cleanse(out.data(), out.size());
  }
};

// Sends what the session has to send straight from the pair, in place.
bool send_pending(BIO* network, int server, int stop_fd) {
  for (;;) {
    char* data = nullptr;
    const int size = BIO_nread0(network, &data);
    if (size <= 0) return true;
    if (!write_all(server, reinterpret_cast<const unsigned char*>(data),
                   static_cast<std::size_t>(size), stop_fd, std::nullopt) ||
        BIO_nread(network, &data, size) != size) {
      return false;
    }
  }
}

// Driver to server: plain bytes into TLS records.
bool carry_out(const TlsLink& link, int client, int server, int stop_fd, CarryBuffers& buffers) {
  const ssize_t n = ::recv(client, buffers.in.data(), buffers.in.size(), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  if (SSL_write(link.ssl.get(), buffers.in.data(), static_cast<int>(n)) != static_cast<int>(n)) {
    return false;
  }
  return send_pending(link.network.get(), server, stop_fd);
}

// Server to driver: TLS records, received straight into the pair, into plain
// bytes, sent on once per receive (or per full buffer).
bool carry_in(const TlsLink& link, int client, int server, int stop_fd, CarryBuffers& buffers) {
  SSL* ssl = link.ssl.get();
  BIO* network = link.network.get();
  char* room = nullptr;
  const int space = BIO_nwrite0(network, &room);
  // The session reads until it wants more, so at most a partial record waits.
  if (space <= 0) return false;
  const ssize_t n = ::recv(server, room, std::min<std::size_t>(space, carry_room), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  if (BIO_nwrite(network, &room, static_cast<int>(n)) != static_cast<int>(n)) return false;
  std::size_t held = 0;
  const auto flush = [&] {
    const bool sent = write_all(client, buffers.out.data(), held, stop_fd, std::nullopt);
    held = 0;
    return sent;
  };
  for (;;) {
    if (held == buffers.out.size() && !flush()) return false;
    const int got = SSL_read(ssl, buffers.out.data() + held, static_cast<int>(buffers.out.size() - held));
    if (got <= 0) {
      const int error = SSL_get_error(ssl, got);
      // A record the session answers itself (a key update) goes back out.
      if (!flush() || !send_pending(network, server, stop_fd)) return false;
      return error == SSL_ERROR_WANT_READ;
    }
    held += static_cast<std::size_t>(got);
  }
}

void carry(const TlsLink& link, int client, int server, int stop_fd) {
  CarryBuffers buffers;
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0},
                              pollfd{stop_fd, POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[2].revents != 0) break;
    if (fds[0].revents != 0 && !carry_out(link, client, server, stop_fd, buffers)) break;
    if (fds[1].revents != 0 && !carry_in(link, client, server, stop_fd, buffers)) break;
  }
}

// The driver's connection to the listener. Any local user can connect to the
// port, and may do so first: a connection whose client end is not one of this
// process's sockets is closed unread, and the listener waits on for the
// driver's own until `until`. Nothing at `until`, on stop or when accepting fails.
platform::UniqueFd accept_own(int listener, int stop_fd, Clock::time_point until) {
  while (wait_for(listener, POLLIN, stop_fd, until)) {
    platform::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client && from_this_process(client.get())) return client;
    if (!client && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED &&
        errno != EINTR) {
      return {};
    }
  }
  return {};
}

}  // namespace

platform::UniqueFd open_tcp(const std::string& host, std::uint16_t port,
                            const common::Deadline& until) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, AddrFree> list(found);
  for (const addrinfo* at = list.get(); at != nullptr && !until.expired(); at = at->ai_next) {
    platform::UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                   at->ai_protocol));
    if (!fd) continue;
    if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      pollfd one{fd.get(), POLLOUT, 0};
      // Short slices, so that a stop request is seen soon.
      int ready = 0;
      while (ready == 0 && !until.expired()) {
        ready = ::poll(&one, 1, std::min(100, poll_ms(until.at)));
        if (ready < 0 && errno == EINTR) ready = 0;
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (ready <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
          error != 0) {
        continue;
      }
    }
    const int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) continue;
    return fd;
  }
  return {};
}

std::unique_ptr<Relay> Relay::listen(std::shared_ptr<SSL_CTX> trust, std::string host) {
  std::unique_ptr<Relay> relay(new Relay());
  relay->trust_ = std::move(trust);
  relay->host_ = std::move(host);
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return nullptr;
  relay->stop_read_ = platform::UniqueFd(pipe[0]);
  relay->stop_write_ = platform::UniqueFd(pipe[1]);
  relay->listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int fd = relay->listener_.get();
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, listen_backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return nullptr;
  }
  relay->port_ = ntohs(address.sin_port);
  return relay;
}

Relay::~Relay() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Relay::stop() {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stop_write_.get(), &byte, 1);
}

bool Relay::start(platform::UniqueFd server, Clock::time_point until,
                  std::function<void()> accepted) {
  if (!server || !set_nonblocking(server.get())) return false;
  server_ = std::move(server);
  try {
    thread_ = std::thread([this, until, accepted = std::move(accepted)] { run(until, accepted); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void Relay::run(Clock::time_point until, const std::function<void()>& accepted) {
  serve(until, accepted);
  server_.reset();
}

void Relay::serve(Clock::time_point until, const std::function<void()>& accepted) {
  const int stop_fd = stop_read_.get();
  const int server = server_.get();
  platform::UniqueFd client = accept_own(listener_.get(), stop_fd, until);
  if (!client) return;
  listener_.reset();
  if (accepted) accepted();

  unsigned char type = 0;
  auto request = read_message(client.get(), stop_fd, until, longest_prelogin, type);
  if (!request || type != packet_prelogin) return;
  const auto asked = encryption_at(*request);
  if (!asked) return;
  (*request)[*asked] = encrypt_on;
  if (!write_message(server, packet_prelogin, *request, stop_fd, until)) return;

  auto answer = read_message(server, stop_fd, until, longest_prelogin, type);
  if (!answer || type != packet_reply) return;
  const auto offered = encryption_at(*answer);
  // "off" would leave everything after the login in the clear.
  if (!offered || ((*answer)[*offered] != encrypt_on && (*answer)[*offered] != encrypt_required)) {
    return;
  }
  auto link = client_session(trust_.get(), host_);
  if (!link || !handshake(*link, server, stop_fd, until)) return;

  if (!write_message(client.get(), packet_reply, relay_answer(), stop_fd, until)) return;
  carry(*link, client.get(), server, stop_fd);
}

}  // namespace ambrova
