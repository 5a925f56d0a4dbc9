#pragma once
// The exchange fixture with the warehouse's sales tables on the fake SQL
// Server (object 7 present) and an order store on the fake service.

#include <chrono>

#include "exchange/exchange.hpp"
#include "fakes/order_store.hpp"
#include "fakes/sales_tables.hpp"
#include "support/exchange_fixture.hpp"

namespace exchange_test {

class SalesWorld : public ExchangeWorld {
 public:
  SalesWorld();

  // One exchange with the settings (the connection by default) under `limit`.
  common::Result<exchange::Summary> run(const config::Settings& settings,
                                        std::chrono::milliseconds limit = exchange::run_limit);
  common::Result<exchange::Summary> run() { return run(connection()); }
  // The saved state of the connection (a failed test when it cannot be read).
  [[nodiscard]] exchange::State state() const;
  // Runs the first exchange, which stores the anchor (the highest sale ID so far).
  void anchor();
  // Statements the fake SQL Server received, in order.
  [[nodiscard]] std::vector<std::string> statements() const;
  // Requests to the cabinet's order API ("GET find", "POST ", "GET 1001").
  [[nodiscard]] std::vector<std::string> order_requests() const;

  fakes::SalesTables tables_{*server_};
  fakes::OrderStore store_{service_};
};

class SalesExchange : public ::testing::Test, public SalesWorld {};

// A sale date of the warehouse (local time without zone).
fakes::TdsDate at(int year, int month, int day, int hour, int minute, int second = 0,
                  std::int32_t nanos = 0);

}  // namespace exchange_test
