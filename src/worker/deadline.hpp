#pragma once
// The bound of one step: an instant on the steady clock plus the worker
// thread's stop token. Every blocking call of a step gets the smaller of its
// own limit and what is left here, and gives up at once on a stop request.

#include <algorithm>
#include <chrono>
#include <stop_token>

namespace worker {

struct Deadline {
  using Clock = std::chrono::steady_clock;

  Clock::time_point at;
  std::stop_token stop;

  // A deadline `limit` from now.
  [[nodiscard]] static Deadline after(Clock::duration limit, std::stop_token stop = {}) {
    return Deadline{Clock::now() + limit, std::move(stop)};
  }

  // Time left, never negative; zero once a stop was requested.
  [[nodiscard]] Clock::duration remaining() const {
    if (stop.stop_requested()) return Clock::duration::zero();
    return std::max(at - Clock::now(), Clock::duration::zero());
  }

  [[nodiscard]] bool expired() const {
    return stop.stop_requested() || Clock::now() >= at;
  }

  // The same stop token with the earlier of this instant and `limit` from now.
  [[nodiscard]] Deadline within(Clock::duration limit) const {
    return Deadline{std::min(at, Clock::now() + limit), stop};
  }
};

}  // namespace worker
