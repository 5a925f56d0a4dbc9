/*
 * Relays TCP connections to one loopback port and records the bytes of each direction. The accept
 * thread gives each connection a thread of its own, which answers the proxy request if that mode
 * is set, dials the target and then polls both sockets and the stop pipe until one of them ends
 * the relay. All connections append to the same two records under the mutex, so the bytes of
 * parallel connections interleave there.
 */
#include "fakes/tcp_tap.hpp"

#include "fakes/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fakes {

// The target and mode are set before the accept thread starts and stay fixed, so they are read
// without the lock; the records and request lines need it.
struct TcpTap::State : LoopbackServer {
  std::uint16_t target = 0;
  Mode mode = Mode::relay;
  std::vector<std::string> connects;
  std::string to_server;
  std::string to_client;

  void accept_loop();
  void copy(int client);
  // Reads the proxy request and answers it; false when it is not a CONNECT.
  bool accept_connect(int client);
  // Copies what `from` has to `to`; false when `from` ended.
  bool forward(int from, int to, std::string& record);
};

namespace {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

void TcpTap::State::accept_loop() {
  for (int fd = next_connection(); fd >= 0; fd = next_connection()) {
    std::lock_guard lock(mutex);
    threads.emplace_back([this, fd] { copy(fd); });
  }
}

bool TcpTap::State::forward(int from, int to, std::string& record) {
  std::array<char, 16384> buffer{};
  const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
  if (n <= 0) return false;
  {
    // Recording comes before sending, so a test that has seen bytes arrive at the far end also
    // finds them in the record.
    std::lock_guard lock(mutex);
    record.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // A partial send ends the relay. MSG_NOSIGNAL turns a write to a closed peer into an error
  // instead of a SIGPIPE.
  return ::send(to, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
}

bool TcpTap::State::accept_connect(int client) {
  std::string head;
  char c = 0;
  // Reading byte by byte stops exactly after the blank line, so what the client sends next stays
  // in the socket for the relay. The head is limited to 8192 bytes.
  while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
    if (::recv(client, &c, 1, 0) != 1) return false;
    head.push_back(c);
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    // The line is kept before it is checked, so a request other than CONNECT shows up in
    // connects() too.
    std::lock_guard lock(mutex);
    connects.push_back(line);
  }
  if (!line.starts_with("CONNECT ")) return false;
  constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
  return ::send(client, established.data(), established.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(established.size());
}

void TcpTap::State::copy(int client) {
  if (mode == Mode::http_connect && !accept_connect(client)) {
    ::close(client);
    return;
  }
  const int server = connect_loopback(target);
  while (server >= 0) {
    std::array<pollfd, 3> fds{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0},
                              pollfd{stop_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[2].revents != 0) break;
    // Hang-ups and errors also set revents; the recv in forward() then reports the end. One side
    // ending closes both.
    if (fds[0].revents != 0 && !forward(client, server, to_server)) break;
    if (fds[1].revents != 0 && !forward(server, client, to_client)) break;
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

TcpTap::TcpTap(std::uint16_t target_port, Mode mode) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.target = target_port;
  s.mode = mode;
  s.listen("tap", 16);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TcpTap::~TcpTap() { state_->stop(); }

std::uint16_t TcpTap::port() const { return state_->port; }

std::string TcpTap::to_server() const {
  std::lock_guard lock(state_->mutex);
  return state_->to_server;
}

std::string TcpTap::to_client() const {
  std::lock_guard lock(state_->mutex);
  return state_->to_client;
}

}  // namespace fakes

namespace fakes {

std::vector<std::string> TcpTap::connects() const {
  std::lock_guard lock(state_->mutex);
  return state_->connects;
}

}  // namespace fakes
