// The reserves stage as a process killed between any two of its file steps,
// or run once with its clock a month ahead: whatever the import utility takes
// between runs, and whichever scope runs next, every order gets one document.

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "fakes/order_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"
#include "support/exchange_program.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using Taken = std::map<std::uint64_t, int>;

Value fbs_order(std::uint64_t id, std::chrono::system_clock::time_point modified) {
  return {{"id", id},
          {"type", "FBS"},
          {"status", "CREATED"},
          {"organizationId", 5},
          {"warehouseId", 9},
          {"service", "OZON"},
          {"modifiedDate", common::rfc3339_utc(std::chrono::floor<std::chrono::seconds>(modified))},
          {"products", Value::array({{{"productId", 101}, {"quantity", 2}, {"price", 199.5}}})}};
}

class ReservesKilled : public exchange_test::ExchangeTest {
 public:
  ReservesKilled() {
    first_ = connection();
    first_.export_sales = false;
    first_.import_marketplace = true;
    first_.reserve_partner_id = 4;
    first_.reserve_user_id = 5;
    // Another scope of the same organization and own warehouse.
    second_ = first_;
    second_.source_code = "SHOP2";
    tables_.edit([](auto& d) {
      d.objects[7] = {"1", false};
      d.partners[4] = {"77", false};
      d.users[5] = {"3", false};
      d.goods[1] = {"A-7", false};
      d.goods[2] = {"B-8", false};
      d.goods[3] = {"C-9", false};
    });
    const auto yesterday = std::chrono::system_clock::now() - std::chrono::days(1);
    orders_.add(fbs_order(4021, yesterday));
    orders_.add(fbs_order(4022, yesterday));
    use(first_);
  }

  void use(const config::Settings& settings) {
    EXPECT_TRUE(config::save_json(config::settings_path(data_dir()), settings));
  }

  // The import utility takes every document it finds, in any scope's folder.
  void take_documents() {
    std::error_code ec;
    for (const auto& scope : std::filesystem::directory_iterator(data_dir() / "reserve-review", ec)) {
      for (const auto& order : std::filesystem::directory_iterator(scope.path())) {
        const auto document = order.path() / "Operations.xml";
        if (!std::filesystem::exists(document)) continue;
        ++taken_[std::stoull(order.path().filename().string())];
        std::filesystem::remove(document);
      }
    }
  }

  // A run that must succeed, then the import utility.
  void run_and_take() {
    EXPECT_EQ(program_.run(exchange::run_limit, false).output, "ok 0 0");
    take_documents();
  }

  // Everything but the settings, as before the first run.
  void forget_everything() {
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      if (entry.path().filename() != "settings.json") std::filesystem::remove_all(entry.path());
    }
    taken_.clear();
  }

  fakes::OrderStore orders_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings first_;
  config::Settings second_;
  Taken taken_;
  exchange_test::ExchangeProgram program_{*this};
};

TEST_F(ReservesKilled, KilledAtEachFileStepEachOrderGetsOneDocument) {
  long step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed before file step " + std::to_string(step));
    ASSERT_LT(step, 60) << "the run never ended on its own";
    forget_everything();
    use(first_);
    const auto killed = program_.run(exchange::run_limit, {.kill_at_step = step});
    take_documents();
    if (!killed.killed) {
      EXPECT_EQ(killed.output, "ok 0 0");
      EXPECT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
      break;
    }
    run_and_take();
    use(second_);
    run_and_take();
    run_and_take();
    EXPECT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
    EXPECT_EQ(testing_support::count_temp_files(data_dir() / "reserve-review" / first_.scope() / "4021"), 0);
  }
  // The records of a first run, then per order its document and its record.
  EXPECT_GE(step, 10);
}

// A disk that becomes full at any file step: the run fails, and once there
// is room again every order gets its one document, none is lost.
TEST_F(ReservesKilled, ADiskFullFromEachFileStepOnGivesEachOrderOneDocument) {
  long step = 1;
  for (;; ++step) {
    SCOPED_TRACE("disk full from file step " + std::to_string(step));
    ASSERT_LT(step, 60) << "the run never reached the step";
    forget_everything();
    use(first_);
    const auto full = program_.run(exchange::run_limit, {.full_at_step = step});
    ASSERT_FALSE(full.killed);
    take_documents();
    if (full.output == "ok 0 0") {
      // The run ended before the step.
      EXPECT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
      break;
    }
    run_and_take();
    use(second_);
    run_and_take();
    EXPECT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
  }
  EXPECT_GE(step, 10);
}

TEST_F(ReservesKilled, ARunWithTheClockAMonthAheadMakesNoSecondDocument) {
  run_and_take();
  ASSERT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
  // A month ahead the week's listing holds neither order.
  const auto ahead = program_.run(exchange::run_limit, {.clock_shift = std::chrono::days(31)});
  EXPECT_EQ(ahead.output, "ok 0 0");
  take_documents();
  run_and_take();
  use(second_);
  run_and_take();
  EXPECT_EQ(taken_, (Taken{{4021, 1}, {4022, 1}}));
  EXPECT_EQ(service_.requests("GET", "/sb07/api/order/4021").size(), 1u);
}

}  // namespace
