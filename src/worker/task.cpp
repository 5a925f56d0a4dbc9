// The worker's state and the deadlines of its steps.

#include "worker/worker.hpp"

namespace worker {

Task::Task(Services services_, config::Settings settings_, desktop::UiNotifier notifier_,
           std::stop_token stop_)
    : services(std::move(services_)),
      settings(std::move(settings_)),
      next_auto_link(std::chrono::steady_clock::now()),
      notifier(std::move(notifier_)),
      stop(std::move(stop_)) {}

Deadline Task::unbounded() const { return Deadline{Instant::max(), stop}; }

Deadline Task::within(Duration limit) const { return Deadline::after(limit, stop); }

}  // namespace worker
