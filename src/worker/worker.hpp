#pragma once
// The background worker: the one long-running task of the program. It owns
// everything that talks to the network, the keychain, the warehouse database
// and the exchange files, runs the minute cycle and serves the window's
// commands one at a time, and reports through the notifier and the journal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/deadline.hpp"
#include "config/config.hpp"
#include "diagnostics/diagnostics.hpp"
#include "exchange/exchange.hpp"
#include "messages/commands.hpp"
#include "messages/events.hpp"
#include "setup/ports.hpp"

namespace worker {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

// The worker's periods and limits. The program uses these; tests scale them.
struct Timing {
  Duration period = std::chrono::seconds(60);
  Duration exchange_limit = std::chrono::seconds(720);
  Duration auto_link_limit = std::chrono::seconds(120);
  Duration catalog_limit = std::chrono::seconds(120);
  Duration auto_link_pause = std::chrono::seconds(1800);
};

// Chooses which source is tried first when both are ready: true for the
// commands. Both answers must be equally likely.
using Coin = std::function<bool()>;
// A fair coin from the system random source.
Coin system_coin();

// What the worker is given besides its settings, queue end and notifier.
struct Services {
  auth::SessionServices session;  // client, keychain, data folder, clock
  ambrova::HelperThreads& sql_helpers;  // the runtime's, for every SQL connection
  Timing timing{};
  Coin coin{};  // nothing: the system random source
  setup::PortProbe ports{};  // where the connection setup looks for a local SQL Server
};

// The minute grid: the first tick is due at the start; a tick taken late
// skips the missed ones and the next stays on the grid counted from the start.
class MinuteTimer {
 public:
  MinuteTimer(Instant start, Duration period) : start_(start), period_(period), due_(start) {}

  [[nodiscard]] Instant due() const { return due_; }
  [[nodiscard]] bool ready(Instant now) const { return now >= due_; }
  // Takes the tick at `now` and moves to the first grid point after it.
  void take(Instant now);

 private:
  Instant start_;
  Duration period_;
  Instant due_;
};

struct Tick {};
struct QueueEnd {};  // the window dropped its end and nothing is left, or a stop was asked
using Next = std::variant<Tick, Command, QueueEnd>;

// Waits for the first of a minute tick (only when `ticks_on`) and a command,
// trying the two in the order the coin gives when both are ready.
Next select_next(CommandReceiver& commands, MinuteTimer& timer, bool ticks_on, const Coin& coin,
                 const std::stop_token& stop);

// The links payload and its digest, built again only when the links changed:
// at 20,000 links a build takes tens of milliseconds, and every cycle asks.
// The links are checked (validate_links) before a build; links with the ids
// of the built ones passed that check already and only have their counts
// checked again.
class LinksPayload {
 public:
  struct Built {
    std::string payload;
    std::string digest;
  };
  // The payload of the settings' links; the check's failure, or nothing
  // when they cannot be serialised.
  common::Result<const Built*> of(const config::Settings& settings);

 private:
  struct Link {
    std::int32_t good_id = 0;
    std::uint64_t product_id = 0;
    std::uint64_t sku_id = 0;
    bool operator==(const Link&) const = default;
  };
  [[nodiscard]] bool built_for(const config::Mapping& mapping) const;

  std::vector<Link> links_;  // what the payload was built from
  std::optional<Built> built_;
};

// What the worker last told the window about the session.
struct ReportedSession {
  struct Initial {
    bool operator==(const Initial&) const = default;
  };
  // Signed in to the cabinet of this number.
  struct InCabinet {
    std::uint64_t cabinet = 0;
    bool operator==(const InCabinet&) const = default;
  };
  std::variant<Initial, InCabinet, auth::SignedOut, auth::KeychainUnreadable, auth::Failed> state;
};

// The cabinet of the saved session, or the message of why there is none.
// Reports every change of the session state to the window and the journal,
// and the cabinet data when it is needed.
common::Result<auth::Cabinet> restore_session(const auth::SessionServices& services,
                                              ReportedSession& reported,
                                              const config::Settings& settings,
                                              desktop::UiNotifier& notifier, bool reload,
                                              const common::Deadline& deadline);

// A password sign-in; sends exactly one SignIn event; true when signed in.
bool sign_in(const auth::SessionServices& services, std::string_view login,
             common::Secret password, common::Secret code, desktop::UiNotifier& notifier,
             const common::Deadline& deadline);

// A Yandex ID sign-in step; sends exactly one YandexSignIn event; true when signed in.
bool sign_in_yandex(const auth::SessionServices& services, auth::YandexGrant grant,
                    desktop::UiNotifier& notifier, const common::Deadline& deadline);

// Signs out and reports the signed-out state. Sends exactly one SignedOut
// event, after a Session event on success.
void sign_out(const auth::SessionServices& services, ReportedSession& reported,
              desktop::UiNotifier& notifier, const common::Deadline& deadline);

// Sends the history of the settings' connection, read through the owner's
// cache of the state file; an empty one when it cannot be read.
void send_history(const desktop::UiNotifier& notifier, const std::filesystem::path& data_dir,
                  const config::Settings& settings, exchange::StateCache& states);
// The same with a cache for this call alone.
void send_history(const desktop::UiNotifier& notifier, const std::filesystem::path& data_dir,
                  const config::Settings& settings);

// A chat this worker created, by cabinet and chat id, whose first description
// is not confirmed yet; the value is true while a post of it may still arrive.
using PendingKey = std::pair<std::uint64_t, std::string>;
using PendingDescriptions = std::map<PendingKey, bool>;

// The worker's state for its whole life, and what every handler reaches.
struct Task {
  Task(Services services, config::Settings settings, desktop::UiNotifier notifier,
       std::stop_token stop);

  Services services;
  config::Settings settings;
  ReportedSession reported;
  Instant next_auto_link;
  desktop::UiNotifier notifier;
  std::stop_token stop;
  // What the last cycles computed from inputs that may not have changed since.
  exchange::StateCache states;
  LinksPayload links;
  PendingDescriptions pending_descriptions;

  // Takes `incoming` as the settings of every later step.
  void adopt(config::Settings incoming);

  [[nodiscard]] const std::filesystem::path& data_dir() const { return services.session.data_dir; }
  [[nodiscard]] platform::SecretStore& keychain() const { return services.session.keychain; }
  // A step bounded only by the client's own limits and the stop signal.
  [[nodiscard]] common::Deadline unbounded() const;
  // A step bounded by `limit` from now.
  [[nodiscard]] common::Deadline within(Duration limit) const;
};

// The task body: returns when the queue is closed and empty, or on stop.
void run(Services services, config::Settings settings, CommandReceiver commands,
         desktop::UiNotifier notifier, std::stop_token stop);

// What a cycle does besides the session check and the link publication.
struct CycleOptions {
  bool run_exchange = false;  // the exchange, after the session check
  bool reload = false;        // the session reported again, the cabinet data reloaded
};
// The session check, then (with `run_exchange`) the exchange, then the link publication.
void cycle(Task& task, CycleOptions options);

// Serves one support panel request and answers with exactly one Support event.
void support_request(Task& task, const command::Support& command);

// Checks and saves the window's settings with the SQL password; true when saved.
bool save_settings(Task& task, common::Secret password, config::Settings incoming);

// The connection setup's port search: after the session restore, one
// PortsDetected event; nothing when there is no session.
void detect_ports(Task& task);
// The connection setup's database check of the command's settings: one
// journal line and one DatabaseChecked event. The password is wiped.
void check_database(Task& task, command::CheckDatabase command);

// Sends the catalog's links when they differ from those the service last
// accepted; reports to the journal and the window itself.
void publish_links(const auth::Cabinet& cabinet, const config::Settings& settings,
                   const std::filesystem::path& data_dir, const diagnostics::Journal& journal,
                   desktop::UiNotifier& notifier, LinksPayload& payloads,
                   const common::Deadline& deadline);
// The same with a payload built for this call alone.
void publish_links(const auth::Cabinet& cabinet, const config::Settings& settings,
                   const std::filesystem::path& data_dir, const diagnostics::Journal& journal,
                   desktop::UiNotifier& notifier, const common::Deadline& deadline);

}  // namespace worker
