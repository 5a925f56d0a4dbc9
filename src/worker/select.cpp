// The worker's wait: the command queue and the minute grid together.

#include "worker/worker.hpp"

namespace worker {

void MinuteTimer::take(Instant now) {
  if (now < start_) {
    due_ = start_ + period_;
    return;
  }
  const auto passed = (now - start_) / period_;
  due_ = start_ + (passed + 1) * period_;
}

Next select_next(CommandReceiver& commands, MinuteTimer& timer, bool ticks_on, const Coin& coin,
                 const std::stop_token& stop) {
  detail::CommandQueue& queue = commands.queue();
  std::unique_lock lock(queue.mutex);
  const auto command_ready = [&queue] { return !queue.commands.empty() || queue.sender_gone; };
  if (ticks_on) {
    queue.ready.wait_until(lock, stop, timer.due(), command_ready);
  } else {
    queue.ready.wait(lock, stop, command_ready);
  }
  if (stop.stop_requested()) return QueueEnd{};
  const auto now = std::chrono::steady_clock::now();
  const bool tick_ready = ticks_on && timer.ready(now);
  if (tick_ready && (!command_ready() || !coin())) {
    timer.take(now);
    return Tick{};
  }
  if (queue.commands.empty()) return QueueEnd{};
  Command command = std::move(queue.commands.front());
  queue.commands.pop_front();
  return command;
}

}  // namespace worker
