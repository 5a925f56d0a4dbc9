// The bounded command queue between the window and the worker.

#include "messages/commands.hpp"

namespace worker {

CommandChannel command_channel() {
  auto queue = std::make_shared<messages::Queue<Command>>(command_capacity);
  return CommandChannel{CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace worker
