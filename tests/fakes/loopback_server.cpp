/*
 * Runs the socket side of a fake server: listen opens the port, next_connection waits for a client
 * or the stop signal, and stop ends the threads before it closes the descriptors they use.
 */
#include "fakes/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace fakes {

void LoopbackServer::listen(const std::string& who, int backlog) {
  if (::pipe2(stop_pipe.data(), O_CLOEXEC) != 0) throw std::runtime_error(who + ": no pipe");
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, backlog) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
}

int LoopbackServer::next_connection() {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{listen_fd, POLLIN, 0}, pollfd{stop_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    // Stop is checked before accept, so a client still waiting in the queue is not taken once the
    // pipe is readable.
    if (n < 0 || fds[1].revents != 0) return -1;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
}

void LoopbackServer::stop() {
  const char byte = 1;
  // next_connection polls the pipe without reading it, so this one byte stays there and wakes
  // every later poll too.
  [[maybe_unused]] const auto written = ::write(stop_pipe[1], &byte, 1);
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock but joined outside it, since a connection thread may need the mutex
    // to finish.
    ended.swap(threads);
  }
  for (auto& thread : ended) thread.join();
  ::close(listen_fd);
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
}

}  // namespace fakes
