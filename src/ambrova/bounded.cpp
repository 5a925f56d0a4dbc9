// Blocking calls on helper threads, waited for up to a deadline, and the
// owner that joins those threads.

#include "ambrova/bounded.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace ambrova {

struct HelperThreads::Shared {
  std::mutex mutex;
  std::condition_variable ended_changed;
};

struct HelperThreads::Helper {
  std::thread thread;
  // Set under the shared lock when the work has returned.
  std::shared_ptr<bool> ended;
};

HelperThreads::HelperThreads() : shared_(std::make_shared<Shared>()) {}

HelperThreads::~HelperThreads() { finish(std::chrono::steady_clock::now() + exit_wait); }

void HelperThreads::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = helpers_.begin(); it != helpers_.end();) {
      if (*it->ended) {
        ended.push_back(std::move(it->thread));
        it = helpers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each has only its return left to do.
  for (auto& thread : ended) thread.join();
}

bool HelperThreads::start(std::function<void()> work) {
  join_ended();
  auto ended = std::make_shared<bool>(false);
  try {
    std::thread thread([shared = shared_, ended, work = std::move(work)]() mutable {
      try {
        work();
      } catch (...) {
        // A helper's failure is its call's result; nothing may end the process here.
      }
      // What the work holds (a connection's handles, say) is freed before it counts as ended.
      work = nullptr;
      {
        std::lock_guard lock(shared->mutex);
        *ended = true;
      }
      shared->ended_changed.notify_all();
    });
    std::lock_guard lock(shared_->mutex);
    helpers_.push_back(Helper{std::move(thread), std::move(ended)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::size_t HelperThreads::finish(std::chrono::steady_clock::time_point until) {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->ended_changed.wait_until(lock, until, [&] {
      return std::ranges::all_of(helpers_, [](const Helper& helper) { return *helper.ended; });
    });
  }
  join_ended();
  std::lock_guard lock(shared_->mutex);
  const std::size_t running = helpers_.size();
  // What still runs owns everything it touches, the shared state included.
  for (auto& helper : helpers_) helper.thread.detach();
  helpers_.clear();
  return running;
}

std::size_t HelperThreads::kept() const {
  std::lock_guard lock(shared_->mutex);
  return helpers_.size();
}

bool BoundedCall::start(HelperThreads& helpers, std::function<void()> work) {
  return helpers.start(std::move(work));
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
