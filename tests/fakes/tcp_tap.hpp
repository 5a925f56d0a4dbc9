#pragma once
// A TCP relay for tests that records what crosses the wire: it listens on
// 127.0.0.1 (ephemeral port), connects each accepted connection to a target
// port on 127.0.0.1 and copies bytes both ways, keeping a copy of each
// direction. The destructor closes every connection and joins its threads.
// As an HTTP proxy, each connection first asks "CONNECT host:port"; the tap
// answers 200, keeps the request line, and relays to the target whatever
// host was asked for.
//
//   fakes::TcpTap tap(server.port());
//   ... connect to 127.0.0.1:tap.port() ...
//   tap.to_server()  // every byte the client sent

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

class TcpTap {
 public:
  enum class Mode { relay, http_connect };
  explicit TcpTap(std::uint16_t target_port, Mode mode = Mode::relay);
  TcpTap(const TcpTap&) = delete;
  TcpTap& operator=(const TcpTap&) = delete;
  ~TcpTap();

  [[nodiscard]] std::uint16_t port() const;
  // Bytes seen so far from the clients to the target, and back.
  [[nodiscard]] std::string to_server() const;
  [[nodiscard]] std::string to_client() const;
  // The request lines of the proxy's CONNECTs, in order.
  [[nodiscard]] std::vector<std::string> connects() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
