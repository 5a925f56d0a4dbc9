// The worker's wait: the command queue and the minute grid together.

#include "worker/worker.hpp"

namespace worker {

void MinuteTimer::take(Instant now) {
  if (now < start_) {
    due_ = start_ + period_;
    return;
  }
  // The division rounds down. With a 60 second period, a tick taken 130 seconds after the start
  // gives 2, so the next is due at 180; one taken at exactly 120 also gives 180.
  const auto passed = (now - start_) / period_;
  due_ = start_ + (passed + 1) * period_;
}

Next select_next(CommandReceiver& commands, MinuteTimer& timer, bool ticks_on, const Coin& coin,
                 const std::stop_token& stop) {
  const bool command_ready =
      ticks_on ? commands.wait_until(timer.due(), stop) : commands.wait(stop);
  if (stop.stop_requested()) return QueueEnd{};
  const auto now = std::chrono::steady_clock::now();
  const bool tick_ready = ticks_on && timer.ready(now);
  // The coin is thrown only when both are ready; a tick that loses stays due.
  if (tick_ready && (!command_ready || !coin())) {
    timer.take(now);
    return Tick{};
  }
  auto command = commands.try_take();
  if (!command) return QueueEnd{};
  return std::move(*command);
}

}  // namespace worker
