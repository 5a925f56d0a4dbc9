// Blocking calls on helper threads, waited for up to a deadline, and the
// owner that joins those threads.

#include "ambrova/bounded.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ambrova {

namespace {

// How many helpers wait for work at most, and how long each waits before it
// ends: a thread serves the calls of a cycle instead of one started per call.
constexpr std::size_t idle_limit = 4;
constexpr std::chrono::minutes idle_linger{2};

}  // namespace

// One helper's state, under the owner's shared lock.
struct HelperThreads::Slot {
  std::condition_variable work_given;
  std::function<void()> work;
  // Waiting for work; the owner may give it some.
  bool idle = false;
  // Its last work has returned and it takes no more.
  bool ended = false;
  // It is to end once its work returns: it was let go, or the owner finishes.
  bool retire = false;
};

struct HelperThreads::Shared {
  std::mutex mutex;
  std::condition_variable ended_changed;
  std::size_t idle = 0;
};

struct HelperThreads::Helper {
  std::thread thread;
  std::shared_ptr<Slot> slot;
};

HelperThreads::HelperThreads() : shared_(std::make_shared<Shared>()) {}

HelperThreads::~HelperThreads() { finish(std::chrono::steady_clock::now() + exit_wait); }

void HelperThreads::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = helpers_.begin(); it != helpers_.end();) {
      if (it->slot->ended) {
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
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& helper : helpers_) {
      Slot& slot = *helper.slot;
      if (slot.idle && !slot.work && !slot.retire) {
        slot.work = std::move(work);
        slot.work_given.notify_one();
        return true;
      }
    }
  }
  auto slot = std::make_shared<Slot>();
  slot->work = std::move(work);
  try {
    std::thread thread([shared = shared_, slot] { serve(*shared, *slot); });
    std::lock_guard lock(shared_->mutex);
    helpers_.push_back(Helper{std::move(thread), std::move(slot)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The helper's loop: its work, then the next work the owner gives it while it
// waits idle. It ends when told to, when enough others wait, or when no work
// came for a while.
void HelperThreads::serve(Shared& shared, Slot& slot) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    auto work = std::move(slot.work);
    slot.work = nullptr;
    lock.unlock();
    try {
      work();
    } catch (...) {
      // A helper's failure is its call's result; nothing may end the process here.
    }
    // What the work holds (a connection's handles, say) is freed before it counts as ended.
    work = nullptr;
    lock.lock();
    if (!slot.retire && shared.idle < idle_limit) {
      slot.idle = true;
      ++shared.idle;
      slot.work_given.wait_for(lock, idle_linger, [&] { return slot.work || slot.retire; });
      --shared.idle;
      slot.idle = false;
      if (slot.work) continue;
    }
    slot.ended = true;
    lock.unlock();
    shared.ended_changed.notify_all();
    return;
  }
}

std::size_t HelperThreads::finish(std::chrono::steady_clock::time_point until) {
  {
    std::unique_lock lock(shared_->mutex);
    // Idle helpers end now, busy ones once their work returns.
    for (auto& helper : helpers_) {
      helper.slot->retire = true;
      helper.slot->work_given.notify_one();
    }
    shared_->ended_changed.wait_until(lock, until, [&] {
      return std::ranges::all_of(helpers_, [](const Helper& helper) { return helper.slot->ended; });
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
