#pragma once
// What every fake server on 127.0.0.1 holds: a listening socket on an
// ephemeral port, a pipe whose read end stops every loop that polls it, the
// thread that accepts and the threads of the connections. A fake's state
// derives from it, opens it with `listen` and ends it with `stop`.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct LoopbackServer {
  int listen_fd = -1;
  std::array<int, 2> stop_pipe{-1, -1};
  std::uint16_t port = 0;
  mutable std::mutex mutex;  // guards `threads` and what the derived state adds
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Opens the pipe and the socket; throws "<who>: no pipe" or
  // "<who>: cannot listen on 127.0.0.1".
  void listen(const std::string& who, int backlog);
  // The next accepted connection, or -1 once stopped.
  int next_connection();
  // Wakes every poll of the pipe, joins the acceptor and then the connection
  // threads (which the acceptor no longer adds to), and closes both.
  void stop();
};

}  // namespace fakes
