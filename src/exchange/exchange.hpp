#pragma once
// The exchange between the Ambrova database and the Tarvik cabinet.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "exchange/records.hpp"
#include "exchange/reserves.hpp"
#include "exchange/sales.hpp"
#include "exchange/state.hpp"
#include "exchange/stock.hpp"
#include "platform/secret_store.hpp"
#include "common/deadline.hpp"

namespace exchange {

// ---- Organizations and warehouses ----------------------------------------

struct Destination {
  std::string name;
  std::uint64_t id = 0;  // never 0
  bool operator==(const Destination&) const = default;
};

struct Destinations {
  std::vector<Destination> organizations;  // in answer order
  std::vector<Destination> warehouses;     // the cabinet's own, in answer order
  bool use_product_code = false;
  bool operator==(const Destinations&) const = default;
};

// The cabinet's application data read as its destinations.
common::Result<Destinations> destinations(const auth::Cabinet& cabinet,
                                          const common::Deadline& deadline);
// The destinations of an application data answer, or
// "Tarvik вернул данные другого кабинета" when it belongs to another cabinet.
common::Result<Destinations> read_destinations(const common::json::Value& value,
                                               std::uint64_t cabinet);
// Whether the destinations offer the settings' organization and warehouse,
// and allow the stock export when it is on.
common::Status check_destinations(const Destinations& found, const config::Settings& settings);

// ---- Exchange run --------------------------------------------------------

inline constexpr std::chrono::seconds run_limit{720};

// The result of one exchange.
struct Summary {
  std::optional<std::string> paused;
  std::uint64_t sales = 0;
  std::uint64_t stock = 0;
  std::uint64_t documents = 0;
  std::uint64_t pending = 0;
  // Sales were left for the next run: the run reached its limit of sales.
  bool carried_over = false;

  bool operator==(const Summary&) const = default;
};

// One complete exchange: the checks, one SQL connection, then the sales,
// reserves and stock stages, within `deadline`. The state comes through
// `states`, which reads its file again only when the file changed.
common::Result<Summary> run(const auth::Cabinet& cabinet, const config::Settings& settings,
                            const std::filesystem::path& data_dir,
                            platform::SecretStore& keychain, ambrova::HelperThreads& sql_helpers,
                            StateCache& states, const common::Deadline& deadline);
// The same with a state read from its file for this run alone.
common::Result<Summary> run(const auth::Cabinet& cabinet, const config::Settings& settings,
                            const std::filesystem::path& data_dir,
                            platform::SecretStore& keychain, ambrova::HelperThreads& sql_helpers,
                            const common::Deadline& deadline);
// The run under its limit (720 s from now, or sooner by `stop`): when the limit
// passes, the step in flight is abandoned and the result is
// "Цикл обмена превысил лимит времени".
common::Result<Summary> run_with_limit(const auth::Cabinet& cabinet,
                                       const config::Settings& settings,
                                       const std::filesystem::path& data_dir,
                                       platform::SecretStore& keychain,
                                       ambrova::HelperThreads& sql_helpers, StateCache& states,
                                       std::stop_token stop,
                                       std::chrono::milliseconds limit = run_limit);
common::Result<Summary> run_with_limit(const auth::Cabinet& cabinet,
                                       const config::Settings& settings,
                                       const std::filesystem::path& data_dir,
                                       platform::SecretStore& keychain,
                                       ambrova::HelperThreads& sql_helpers, std::stop_token stop,
                                       std::chrono::milliseconds limit = run_limit);

}  // namespace exchange
