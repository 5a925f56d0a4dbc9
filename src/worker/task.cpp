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

common::Deadline Task::unbounded() const { return common::Deadline{Instant::max(), stop}; }

common::Deadline Task::within(Duration limit) const { return common::Deadline::after(limit, stop); }

}  // namespace worker
