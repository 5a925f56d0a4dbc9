#pragma once
// A blocking client call that its caller can give up on. The SQL Server
// driver blocks inside its calls and, against a server that ignores a cancel
// request, waits about twice its own time-out before it returns; a step must
// end at its limit or at once on stop. So the call runs on a helper thread of
// its own (kept by `HelperThreads`), and the caller waits for it only until
// the deadline. A call given up on runs to its end on the helper thread, which
// holds shared ownership of everything the call touches and frees it there.
// Internal to the module.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "ambrova/ambrova.hpp"

namespace ambrova {

class BoundedCall {
 public:
  // Starts `work` on a helper thread of `helpers`; false when no thread could
  // be started (the work then never runs).
  static bool start(HelperThreads& helpers, std::function<void()> work);

  // Waits until the work is done (true), or until `until` passes or a stop is
  // requested (false).
  bool wait(std::chrono::steady_clock::time_point until, const std::stop_token& stop);

  // For the work: runs `last` under the call's lock and marks the work done.
  void finish(const std::function<void()>& last);

  // Runs `action` under the call's lock while the work is not done, so it
  // cannot race with the `last` step of `finish`.
  void if_running(const std::function<void()>& action);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any done_changed;
    bool done = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ambrova
