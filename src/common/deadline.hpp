#pragma once
// The bound of one blocking step: an instant on the steady clock and the
// stop signal of the thread that runs it. Network and database calls take
// the smaller of their own limit and what is left, and abort on stop.

#include <algorithm>
#include <chrono>
#include <stop_token>

namespace common {

struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::stop_token stop;

  // Time left before the instant, never negative.
  [[nodiscard]] std::chrono::milliseconds remaining() const {
    const auto left = at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(left);
  }
  // True once the instant has passed or a stop was requested.
  [[nodiscard]] bool expired() const {
    return stop.stop_requested() || std::chrono::steady_clock::now() >= at;
  }

  static Deadline after(std::chrono::steady_clock::duration limit, std::stop_token stop = {}) {
    return Deadline{std::chrono::steady_clock::now() + limit, std::move(stop)};
  }

  // The same stop signal with the earlier of this instant and `limit` from now.
  [[nodiscard]] Deadline within(std::chrono::steady_clock::duration limit) const {
    return Deadline{std::min(at, std::chrono::steady_clock::now() + limit), stop};
  }
};

}  // namespace common
