#pragma once
// The exchange between the Ambrova database and the Tarvik cabinet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "exchange/state.hpp"
#include "worker/deadline.hpp"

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
                                          const worker::Deadline& deadline);
// The destinations of an application data answer, or
// "Tarvik вернул данные другого кабинета" when it belongs to another cabinet.
common::Result<Destinations> read_destinations(const common::json::Value& value,
                                               std::uint64_t cabinet);

}  // namespace exchange
