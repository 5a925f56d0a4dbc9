// Blocking calls on a helper thread, waited for up to a deadline.

#include "ambrova/bounded.hpp"

#include <system_error>
#include <thread>

namespace ambrova {

bool BoundedCall::start(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool BoundedCall::wait(std::chrono::steady_clock::time_point until, const std::stop_token& stop) {
  std::unique_lock lock(state_->mutex);
  return state_->done_changed.wait_until(lock, stop, until, [&] { return state_->done; });
}

void BoundedCall::if_running(const std::function<void()>& action) {
  std::lock_guard lock(state_->mutex);
  if (!state_->done) action();
}

void BoundedCall::finish(const std::function<void()>& last) {
  {
    std::lock_guard lock(state_->mutex);
    if (last) last();
    state_->done = true;
  }
  state_->done_changed.notify_all();
}

}  // namespace ambrova
