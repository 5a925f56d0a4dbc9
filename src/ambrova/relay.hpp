#pragma once
// The encrypted leg of a connection. FreeTDS accepts a server whose pre-login
// answer says "encryption off" and then sends statements and rows in the
// clear, and it has no setting that refuses such a server. So the driver
// talks plain TDS to a relay on 127.0.0.1 (it is told that the server offers
// no encryption), and the relay alone speaks to the server: it asks for
// encryption, refuses every answer but "on" or "required" (and any answer
// that names an option twice), performs the TLS handshake itself (the trust
// context of the CA-file choice, the host as typed checked against the
// certificate, no partial wildcards) and then carries every byte inside TLS.
// Internal to the ambrova module.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "common/deadline.hpp"

namespace ambrova {

// A TCP connection to host:port (a literal address as it is, a name through
// the resolver) with no-delay set, connected before `until`; nothing on any
// failure or on stop.
platform::UniqueFd open_tcp(const std::string& host, std::uint16_t port,
                            const common::Deadline& until);

class Relay {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice; nothing when no
  // socket can be had.
  static std::unique_ptr<Relay> listen(std::shared_ptr<SSL_CTX> trust, std::string host);

  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // Ends the relay thread: both sockets are closed.
  ~Relay();

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Starts the relay thread over the connected `server`. It waits until
  // `until` for the driver's connection, one from a socket of this process
  // (any other is closed unread), then closes the listener and runs
  // `accepted`; it performs the pre-login and the handshake before `until`,
  // gives the driver a pre-login answer of its own, and carries bytes until
  // either side closes or stop() runs. False when no thread could be started.
  bool start(platform::UniqueFd server, std::chrono::steady_clock::time_point until,
             std::function<void()> accepted);

  // Closes both sides; the thread ends soon after.
  void stop();

 private:
  Relay() = default;
  void run(std::chrono::steady_clock::time_point until, const std::function<void()>& accepted);
  void serve(std::chrono::steady_clock::time_point until, const std::function<void()>& accepted);

  std::shared_ptr<SSL_CTX> trust_;
  std::string host_;
  platform::UniqueFd listener_;
  platform::UniqueFd server_;
  platform::UniqueFd stop_read_;
  platform::UniqueFd stop_write_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace ambrova
