#include "fakes/tcp_tap.hpp"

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

struct TcpTap::State {
  std::uint16_t target = 0;
  Mode mode = Mode::relay;
  std::vector<std::string> connects;
  int listen_fd = -1;
  std::array<int, 2> stop_pipe{-1, -1};
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  std::string to_server;
  std::string to_client;
  std::vector<std::thread> threads;
  std::thread acceptor;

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
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{listen_fd, POLLIN, 0}, pollfd{stop_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    threads.emplace_back([this, fd] { copy(fd); });
  }
}

bool TcpTap::State::forward(int from, int to, std::string& record) {
  std::array<char, 16384> buffer{};
  const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
  if (n <= 0) return false;
  {
    std::lock_guard lock(mutex);
    record.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return ::send(to, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
}

bool TcpTap::State::accept_connect(int client) {
  std::string head;
  char c = 0;
  while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
    if (::recv(client, &c, 1, 0) != 1) return false;
    head.push_back(c);
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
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
  if (::pipe2(s.stop_pipe.data(), O_CLOEXEC) != 0) throw std::runtime_error("tap: no pipe");
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listen_fd, 16) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("tap: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(address.sin_port);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TcpTap::~TcpTap() {
  State& s = *state_;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(s.stop_pipe[1], &byte, 1);
  if (s.acceptor.joinable()) s.acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    threads.swap(s.threads);
  }
  for (auto& thread : threads) thread.join();
  ::close(s.listen_fd);
  ::close(s.stop_pipe[0]);
  ::close(s.stop_pipe[1]);
}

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
