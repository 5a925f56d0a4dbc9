// The bounded command queue between the window and the worker.

#include "worker/commands.hpp"

namespace worker {

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    // Closes the old queue first, so its receiver learns that this sender is gone.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CommandSender::~CommandSender() { close(); }

void CommandSender::close() {
  // Nothing to do after a move or an earlier close.
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
  }
  queue_->ready.notify_all();
  queue_.reset();
}

bool CommandSender::try_send(Command command) {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    // Checked under the same lock as the push, so the queue cannot exceed its capacity: with 4
    // waiting, a fifth is refused.
    if (queue_->receiver_gone || queue_->commands.size() >= command_capacity) return false;
    queue_->commands.push_back(std::move(command));
  }
  queue_->ready.notify_all();
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!queue_) return;
  // Declared before the lock, so the commands are destroyed after the mutex is released.
  std::deque<Command> dropped;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  dropped.swap(queue_->commands);
}

CommandChannel command_channel() {
  auto queue = std::make_shared<detail::CommandQueue>();
  return CommandChannel{CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace worker
