/*
 * Runs exchanges inside the test's own process and reads back what they left behind: the saved
 * state, the SQL statements and the order requests.
 */
#include "support/sales_fixture.hpp"

#include <gtest/gtest.h>

namespace exchange_test {

SalesWorld::SalesWorld() { tables_.add_object(7); }

common::Result<exchange::Summary> SalesWorld::run(const config::Settings& settings,
                                                     std::chrono::milliseconds limit) {
  return exchange::run_with_limit(cabinet(), settings, data_dir(), keychain_, helpers_, {}, limit);
}

exchange::State SalesWorld::state() const {
  auto loaded = exchange::load_state(data_dir(), connection());
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
  return loaded ? loaded->state : exchange::State{};
}

void SalesWorld::anchor() {
  auto first = run();
  ASSERT_TRUE(first) << first.error().message;
  // Sales added before this call lie at or below the cursor; an ASSERT that fails leaves this
  // method but not the test that called it.
  ASSERT_EQ(state().sales_cursor, tables_.highest_id());
}

std::vector<std::string> SalesWorld::statements() const {
  std::vector<std::string> out;
  for (const auto& call : server_->calls()) out.push_back(call.statement);
  return out;
}

std::vector<std::string> SalesWorld::order_requests() const {
  // The prefix is cut off: a GET of /sb07/api/order/1001 becomes "GET 1001", and a POST to the
  // prefix itself becomes "POST " with its closing space.
  const std::string prefix = "/sb07/api/order/";
  std::vector<std::string> out;
  for (const auto& request : service_.requests()) {
    if (request.path.starts_with(prefix)) out.push_back(request.method + " " + request.path.substr(prefix.size()));
  }
  return out;
}

fakes::TdsDate at(int year, int month, int day, int hour, int minute, int second, std::int32_t nanos) {
  return fakes::TdsDate{year, month, day, hour, minute, second, nanos};
}

}  // namespace exchange_test
