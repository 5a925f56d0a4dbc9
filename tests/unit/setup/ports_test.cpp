// The search for a local SQL Server: real sockets on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/files.hpp"
#include "setup/ports.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP socket bound to an ephemeral port of 127.0.0.1, listening with
// `backlog` or, without one, bound only: a connect to it is refused.
class LocalPort {
 public:
  explicit LocalPort(std::optional<int> backlog) {
    fd_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ready = fd_ &&
                       ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       (!backlog || ::listen(fd_.get(), *backlog) == 0) &&
                       ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0;
    EXPECT_TRUE(ready) << "no socket on 127.0.0.1";
    port_ = ntohs(address.sin_port);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A non-blocking connect to 127.0.0.1:port; true when it completed within `wait`.
bool connect_within(platform::UniqueFd& fd, std::uint16_t port, std::chrono::milliseconds wait) {
  fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  pollfd one{fd.get(), POLLOUT, 0};
  return ::poll(&one, 1, static_cast<int>(wait.count())) == 1;
}

// A listener that accepts nothing with its queue filled, so that the kernel
// drops every further handshake and a new connect hangs.
class FullBacklog {
 public:
  FullBacklog() : listener_(0) {
    for (int i = 0; i < 16; ++i) {
      platform::UniqueFd& filler = fillers_.emplace_back();
      if (!connect_within(filler, listener_.port(), 200ms)) {
        hanging_ = true;
        return;
      }
    }
  }

  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }
  // A connect was seen to hang: the fixture does what it should.
  [[nodiscard]] bool hanging() const { return hanging_; }

 private:
  LocalPort listener_;
  std::vector<platform::UniqueFd> fillers_;
  bool hanging_ = false;
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(DetectPorts, FindsTheListeningPortsInAscendingOrder) {
  LocalPort first(16);
  LocalPort second(16);
  LocalPort refused(std::nullopt);
  const std::uint16_t low = std::min(first.port(), second.port());
  const std::uint16_t high = std::max(first.port(), second.port());
  const auto found = setup::detect_ports({{high, refused.port(), low, high}});
  EXPECT_EQ(found, (std::vector<std::uint16_t>{low, high}));
}

TEST(DetectPorts, RefusedPortsAnswerAtOnce) {
  LocalPort refused(std::nullopt);
  LocalPort other(std::nullopt);
  const auto start = Clock::now();
  // A refusal is not waited out: a limit far above the time taken shows it.
  const auto found = setup::detect_ports({{refused.port(), other.port()}, 5s});
  EXPECT_TRUE(found.empty());
  EXPECT_LT(since(start), 1s);
}

TEST(DetectPorts, AConnectThatHangsIsGivenUpAtTheLimit) {
  FullBacklog hung;
  ASSERT_TRUE(hung.hanging()) << "the kernel kept accepting handshakes";
  LocalPort open(16);
  const auto start = Clock::now();
  const auto found = setup::detect_ports({{hung.port(), open.port()}});
  const auto took = since(start);
  EXPECT_EQ(found, (std::vector<std::uint16_t>{open.port()}));
  // The hanging attempt waits its 300 ms, no less and not much more; the
  // margin is for a loaded machine, not a speed goal.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1300ms);
}

}  // namespace
