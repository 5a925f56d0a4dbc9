// Entering a scope into an object record of 90,000 scopes (a foreign or
// hand-edited file of some 7 MB) trims it to its bound of 1,000 in one pass,
// not one search of all the scopes for each scope dropped.

#include <string>

#include "exchange/exchange.hpp"
#include "support/harness.hpp"

int main() {
  constexpr std::uint64_t kScopes = 90'000;
  exchange::ObjectRecord record;
  for (std::uint64_t n = 0; n < kScopes; ++n) {
    record.scopes[std::string(56, 'a') + std::to_string(10'000'000 + n)] = (n * 7'919) % 5'000;
  }
  record.sales_sequence = 6'000;
  const auto used = bench::measure([&] { exchange::enter(record, "entering"); });
  bench::check(record.scopes.size() == exchange::object_record_scopes, "the record was not trimmed to its bound");
  bench::check(record.scopes.contains("entering"), "the entering scope was dropped");
  bench::row({"object record trim, 90,000 scopes", used.cpu_ms, "ms CPU", 500});
  return 0;
}
