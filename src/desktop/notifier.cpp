// The event queue from the worker to the window.

#include "desktop/events.hpp"

namespace desktop {

UiReceiver& UiReceiver::operator=(UiReceiver&& other) noexcept {
  if (this != &other) {
    // Closes the old queue before taking the new one; otherwise notifiers still holding the old
    // queue would go on filling it with events nobody takes.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

UiReceiver::~UiReceiver() { close(); }

void UiReceiver::close() {
  if (!queue_) return;
  // Declared outside the lock's block, so the dropped events are destroyed only after the mutex is
  // free.
  std::deque<UiEvent> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    dropped.swap(queue_->events);
  }
  queue_.reset();
}

std::vector<UiEvent> UiReceiver::take_all() {
  std::deque<UiEvent> taken;
  {
    std::lock_guard lock(queue_->mutex);
    taken.swap(queue_->events);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void UiNotifier::send(UiEvent event) const {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_gone) queue_->events.push_back(std::move(event));
  }
  // Called after the lock is released, so a callback that reads the queue at once cannot deadlock
  // on it. It also runs when the receiver is gone and the event was dropped.
  if (repaint_) repaint_();
}

void UiNotifier::send_history(const std::filesystem::path& data_dir,
                              const config::Settings& settings) const {
  exchange::StateCache states;
  send_history(data_dir, settings, states);
}

void UiNotifier::send_history(const std::filesystem::path& data_dir,
                              const config::Settings& settings,
                              exchange::StateCache& states) const {
  auto history = states.history(data_dir, settings);
  // A history that cannot be read is sent as an empty one, so the window gets an event either way.
  send(event::History{history ? std::move(*history) : exchange::History{}});
}

UiChannel ui_channel(UiNotifier::Repaint repaint) {
  auto queue = std::make_shared<detail::EventQueue>();
  return UiChannel{UiNotifier(queue, std::move(repaint)), UiReceiver(queue)};
}

}  // namespace desktop
