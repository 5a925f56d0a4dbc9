// The exchange as a process killed at its worst moments: each sale still
// reaches the service exactly once, and the state file stays readable.

#include <gtest/gtest.h>

#include "support/exchange_program.hpp"
#include "support/sales_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using exchange_test::at;
using testing_support::read_file;
using testing_support::write_file;

class ExactlyOnce : public exchange_test::SalesExchange {
 public:
  ExactlyOnce() {
    EXPECT_TRUE(config::save_json(config::settings_path(data_dir()), connection()));
    store_.on_stored([this](const Value&) { program_.kill_if(true); });
  }

  // Runs the program once; with `kill_after_store` it is killed as soon as the
  // fake has stored an order and before the answer is sent.
  exchange_test::ExchangeProgram::Outcome run_program(
      bool kill_after_store, std::chrono::milliseconds limit = exchange::run_limit) {
    return program_.run(limit, kill_after_store);
  }

  std::size_t orders_of(std::int32_t acct) const {
    return store_.with_external_id("AW-SHOP1-7-" + std::to_string(acct)).size();
  }

  exchange_test::ExchangeProgram program_{*this};
};

TEST_F(ExactlyOnce, KilledAfterEachStoredOrderEverySaleArrivesOnce) {
  tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
  ASSERT_EQ(run_program(false).output, "ok 0 0");
  std::vector<std::int32_t> accts;
  for (int n = 0; n < 20; ++n) {
    const std::int32_t acct = 100 + n;
    tables_.add_sale(7, acct, at(2024, 3, 1, 10, n), {{1, 1.0 + n % 3, 10.5}, {2, 1, 0.99}});
    accts.push_back(acct);
  }

  int kills = 0;
  for (; kills <= 25; ++kills) {
    const auto outcome = run_program(true);
    // Whatever moment the kill came at, the state file reads.
    ASSERT_TRUE(exchange::load_state(data_dir(), connection()));
    for (auto acct : accts) ASSERT_LE(orders_of(acct), 1u) << acct;
    if (!outcome.killed) {
      EXPECT_EQ(outcome.output, "ok 1 0");
      break;
    }
  }
  EXPECT_EQ(kills, 20);
  EXPECT_EQ(store_.orders().size(), 20u);
  for (std::size_t n = 0; n < accts.size(); ++n) {
    const auto orders = store_.with_external_id("AW-SHOP1-7-" + std::to_string(accts[n]));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].at("products"),
              Value::parse(R"([{"price":10.5,"productId":101,"quantity":)" + std::to_string(1 + n % 3) +
                           R"(},{"price":0.99,"productId":102,"quantity":1}])"));
  }
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
  EXPECT_EQ(testing_support::count_temp_files(data_dir()), 0);

  const auto posts = service_.requests("POST", "/sb07/api/order/").size();
  EXPECT_EQ(run_program(false).output, "ok 0 0");
  EXPECT_EQ(service_.requests("POST", "/sb07/api/order/").size(), posts);
}

TEST_F(ExactlyOnce, StoredThenDroppedOrStalledPastTheLimit) {
  ASSERT_EQ(run_program(false).output, "ok 0 0");
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}});
  tables_.add_sale(7, 1504, at(2024, 3, 1, 10, 16), {{2, 1, 20}});
  const auto first_last = 1;

  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_drop);
  auto dropped = run_program(false);
  EXPECT_EQ(dropped.status, 1);
  EXPECT_TRUE(dropped.output.starts_with("error ")) << dropped.output;
  EXPECT_EQ(orders_of(1503), 1u);
  EXPECT_EQ(state().sales_cursor, 0);

  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_stall);
  const auto started = std::chrono::steady_clock::now();
  auto stalled = run_program(false, std::chrono::milliseconds(2000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(stalled.output, "error Цикл обмена превысил лимит времени");
  EXPECT_EQ(orders_of(1503), 1u);
  EXPECT_EQ(orders_of(1504), 1u);
  EXPECT_EQ(state().sales_cursor, first_last);

  EXPECT_EQ(run_program(false).output, "ok 1 0");
  EXPECT_EQ(orders_of(1503), 1u);
  EXPECT_EQ(orders_of(1504), 1u);
  EXPECT_EQ(store_.orders().size(), 2u);
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
}

// The service stores the sale's order and closes the kept connection without a
// byte of an answer. Sent again, the order would be created twice; it is
// created once, the run fails, and the next run finds it by its external id.
TEST_F(ExactlyOnce, StoredThenClosedWithoutAnswerOnAKeptConnection) {
  ASSERT_EQ(run_program(false).output, "ok 0 0");
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}});

  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_vanish);
  EXPECT_EQ(run_program(false).output, "error Нет ответа от API Tarvik");
  EXPECT_EQ(orders_of(1503), 1u);
  EXPECT_EQ(state().sales_cursor, 0);
  const auto post = service_.requests("POST", "/sb07/api/order/");
  ASSERT_EQ(post.size(), 1u);
  // The POST went out after the order's look-up, which left a connection kept.
  const auto finds = service_.requests("GET", "/sb07/api/order/find");
  ASSERT_FALSE(finds.empty());
  EXPECT_LT(finds.back().at, post[0].at);

  EXPECT_EQ(run_program(false).output, "ok 1 0");
  EXPECT_EQ(orders_of(1503), 1u);
  EXPECT_EQ(service_.requests("POST", "/sb07/api/order/").size(), 1u);
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
}

}  // namespace
