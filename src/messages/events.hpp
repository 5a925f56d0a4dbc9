#pragma once
// The worker's messages to the window and the notifier that carries them:
// an unbounded queue that the worker never waits on, and a repaint request
// after every event so that the window drains the queue at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "auth/session_state.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/exchange.hpp"
#include "messages/channel.hpp"
#include "messages/support.hpp"
#include "products/catalog.hpp"
#include "setup/check.hpp"

namespace desktop {

namespace event {
// A password sign-in attempt ended: signed in, the one-time code required, or the message.
struct SignIn {
  common::Result<auth::SignInStep> step;
};
// A Yandex ID sign-in step ended: signed in (no step), or what the service asks for.
struct YandexSignIn {
  common::Result<std::optional<auth::YandexStep>> step;
};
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
// A sign-out attempt ended.
struct SignedOut {
  common::Status result;
};
// The settings as saved, and whether the save switched the product catalog.
struct Saved {
  config::Settings settings;
  bool catalog_switched = false;
};
struct SettingsSaved {
  common::Result<Saved> result;
};
// An answer to the products tab.
struct Catalog {
  products::CatalogEvent event;
};
// An answer to the support panel for the cabinet the request named.
struct Support {
  SupportEvent event;
  std::uint64_t cabinet = 0;
};
// A link publication attempt ended.
struct LinksPublished {
  common::Status result;
};
// The local TCP ports that accepted a connection.
struct PortsDetected {
  std::vector<std::uint16_t> ports;
};
struct DatabaseChecked {
  common::Result<setup::DatabaseCheck> check;
};
struct ExchangeStarted {};
struct ExchangeFinished {
  common::Result<exchange::Summary> summary;
};
}  // namespace event

using UiEvent =
    std::variant<event::SignIn, event::YandexSignIn, event::Session, event::CabinetData,
                 event::History, event::SignedOut, event::SettingsSaved, event::Catalog,
                 event::Support, event::LinksPublished, event::PortsDetected,
                 event::DatabaseChecked, event::ExchangeStarted, event::ExchangeFinished>;

// The window's receiving end.
using UiReceiver = messages::Receiver<UiEvent>;

// The worker's sending end; copies share the queue.
class UiNotifier {
 public:
  // Asks the window for a repaint; safe from any thread, also after the window is gone.
  using Repaint = std::function<void()>;
  UiNotifier(std::shared_ptr<messages::Queue<UiEvent>> queue, Repaint repaint)
      : queue_(std::move(queue)), repaint_(std::move(repaint)) {}

  // Queues the event (dropped when the window is gone), then asks for a repaint.
  void send(UiEvent event) const;

 private:
  std::shared_ptr<messages::Queue<UiEvent>> queue_;
  Repaint repaint_;
};

struct UiChannel {
  UiNotifier notifier;
  UiReceiver receiver;
};

UiChannel ui_channel(UiNotifier::Repaint repaint);

}  // namespace desktop
