/*
 * Tries loopback ports one after another, each with a non-blocking connect that has its own time
 * limit. detect_ports sorts the candidates and drops duplicates, accepts starts a connect, and
 * connected_before waits for one that does not finish at once. No attempt shares state with
 * another, so three silent ports at 300 ms take about 900 ms.
 */
#include "setup/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"

namespace setup {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connect in progress on `fd` ends or `until` passes.
bool connected_before(int fd, Clock::time_point until) {
  for (;;) {
    // Worked out anew on each pass, so that a signal cannot extend the wait. Rounding up turns 0.4
    // ms left into 1, not into an early timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd one{fd, POLLOUT, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A failed connect makes the socket writable too; only SO_ERROR tells a refusal from success.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

// One non-blocking connect to 127.0.0.1:port; the socket is closed on return.
bool accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // Reads errno straight after connect, before another call can change it.
  return errno == EINPROGRESS && connected_before(fd.get(), until);
}

}  // namespace

std::vector<std::uint16_t> detect_ports(const PortProbe& probe) {
  std::vector<std::uint16_t> candidates = probe.candidates;
  std::sort(candidates.begin(), candidates.end());
  // unique removes only neighbouring duplicates, hence the sort: 1433, 1434, 1433 becomes 1433,
  // 1434.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::uint16_t> found;
  for (const std::uint16_t port : candidates) {
    if (accepts(port, probe.limit)) found.push_back(port);
  }
  return found;
}

}  // namespace setup
