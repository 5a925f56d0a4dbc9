#pragma once
// The worker's messages to the window and the notifier that carries them:
// an unbounded queue that the worker never waits on, and a repaint request
// after every event so that the window drains the queue at once.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "auth/session_state.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/exchange.hpp"

namespace desktop {

namespace event {
// The session state changed (or a reload asked to repeat it).
struct Session {
  auth::SessionState state;
};
// The cabinet's organizations and warehouses, or why they could not be read.
struct CabinetData {
  common::Result<exchange::Destinations> destinations;
};
// The exchange history of the current connection.
struct History {
  exchange::History history;
};
}  // namespace event

using UiEvent = std::variant<event::Session, event::CabinetData, event::History>;

namespace detail {
// The queue shared by the two ends.
struct EventQueue {
  std::mutex mutex;
  std::deque<UiEvent> events;
  bool receiver_gone = false;
};
}  // namespace detail

// The window's receiving end; dropping it makes later sends drop their events.
class UiReceiver {
 public:
  explicit UiReceiver(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  UiReceiver(UiReceiver&&) noexcept = default;
  UiReceiver& operator=(UiReceiver&&) noexcept = default;
  UiReceiver(const UiReceiver&) = delete;
  UiReceiver& operator=(const UiReceiver&) = delete;
  ~UiReceiver();

  // Every waiting event, in arrival order.
  std::vector<UiEvent> take_all();

 private:
  std::shared_ptr<detail::EventQueue> queue_;
};

// The worker's sending end.
class UiNotifier {
 public:
  // Asks the window for a repaint; safe from any thread, also after the window is gone.
  using Repaint = std::function<void()>;
  UiNotifier(std::shared_ptr<detail::EventQueue> queue, Repaint repaint)
      : queue_(std::move(queue)), repaint_(std::move(repaint)) {}

  // Queues the event (dropped when the window is gone), then asks for a repaint.
  void send(UiEvent event) const;
  // Sends the history of the settings' connection; an empty one when it cannot be read.
  void send_history(const std::filesystem::path& data_dir, const config::Settings& settings) const;

 private:
  std::shared_ptr<detail::EventQueue> queue_;
  Repaint repaint_;
};

struct UiChannel {
  UiNotifier notifier;
  UiReceiver receiver;
};

UiChannel ui_channel(UiNotifier::Repaint repaint);

}  // namespace desktop
