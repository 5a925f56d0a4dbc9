// The worker's state and the deadlines of its steps.

#include "worker/worker.hpp"

namespace worker {

Task::Task(Services services_, config::Settings settings_, desktop::UiNotifier notifier_,
           std::stop_token stop_)
    : services(std::move(services_)),
      next_auto_link(now()),
      notifier(std::move(notifier_)),
      stop(std::move(stop_)) {
  adopt(std::move(settings_));
}

void Task::adopt(config::Settings incoming) {
  // A copied map lays its nodes out in the order of the tree, so that a walk
  // in key order jumps across memory and misses the cache at nearly every
  // node. Every cycle walks the 20,000 links several times: they are put in
  // nodes allocated in key order once, here.
  config::Mapping in_order;
  for (auto& [good_id, product] : incoming.mapping) {
    in_order.emplace_hint(in_order.end(), good_id, std::move(product));
  }
  incoming.mapping = std::move(in_order);
  settings = std::move(incoming);
}

common::Deadline Task::unbounded() const { return common::Deadline{Instant::max(), stop}; }

Instant Task::now() const {
  return services.clock ? services.clock() : std::chrono::steady_clock::now();
}

common::Deadline Task::within(Duration limit) const { return common::Deadline::after(limit, stop); }

}  // namespace worker
