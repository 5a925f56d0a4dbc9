// The event queue from the worker to the window.

#include "messages/events.hpp"

namespace desktop {

void UiNotifier::send(UiEvent event) const {
  queue_->push(std::move(event));
  if (repaint_) repaint_();
}

UiChannel ui_channel(UiNotifier::Repaint repaint) {
  auto queue = std::make_shared<messages::Queue<UiEvent>>();
  return UiChannel{UiNotifier(queue, std::move(repaint)), UiReceiver(queue)};
}

}  // namespace desktop
