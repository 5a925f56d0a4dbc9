// The event queue's ends: a window end that is dropped, also by being
// replaced, makes later events go nowhere instead of piling up.

#include <gtest/gtest.h>

#include "messages/events.hpp"

namespace {

TEST(EventQueue, AReplacedWindowEndDropsLaterEventsAndRepaintsStill) {
  auto first = std::make_shared<messages::Queue<desktop::UiEvent>>();
  int repaints = 0;
  desktop::UiNotifier notifier(first, [&repaints] { ++repaints; });
  desktop::UiReceiver receiver(first);
  notifier.send(desktop::event::ExchangeStarted{});

  receiver = desktop::UiReceiver(std::make_shared<messages::Queue<desktop::UiEvent>>());
  notifier.send(desktop::event::ExchangeStarted{});

  EXPECT_TRUE(first->receiver_gone);
  EXPECT_TRUE(first->items.empty());
  EXPECT_EQ(repaints, 2);
  EXPECT_TRUE(receiver.take_all().empty());
}

}  // namespace
