// The stock stage as a process killed after the service accepted a chunk and
// before the state was saved: the next run sends the same quantities again
// and the service ends with the right stock.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "exchange/exchange.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"
#include "support/exchange_program.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using testing_support::read_file;
using testing_support::write_file;

constexpr std::int32_t goods = 250;

std::uint64_t sku_of(std::int32_t good) { return 7'000 + static_cast<std::uint64_t>(good); }
std::int32_t quantity_of(std::int32_t good) { return (good * 7) % 31; }

std::string chunk_body(std::int32_t first, std::int32_t last) {
  std::string body = "[";
  for (std::int32_t good = first; good <= last; ++good) {
    if (body.size() > 1) body += ',';
    body += R"({"serviceWarehouseId":"9","skuId":)" + std::to_string(sku_of(good)) + R"(,"stock":)" +
            std::to_string(quantity_of(good)) + R"(,"updateInService":false,"withReservedStock":true})";
  }
  return body + "]";
}

std::map<std::uint64_t, std::int32_t> stock_of(std::int32_t first, std::int32_t last) {
  std::map<std::uint64_t, std::int32_t> stock;
  for (std::int32_t good = first; good <= last; ++good) stock[sku_of(good)] = quantity_of(good);
  return stock;
}

class StockKilled : public exchange_test::ExchangeTest {
 public:
  StockKilled() {
    settings_ = connection();
    settings_.export_sales = false;
    settings_.export_stock = true;
    settings_.mapping.clear();
    tables_.edit([this](auto& d) {
      d.objects[7] = {"1", false};
      for (std::int32_t good = 1; good <= goods; ++good) {
        settings_.mapping[good] = {3'000 + static_cast<std::uint64_t>(good), sku_of(good), {}};
        d.store.push_back({7, good, static_cast<double>(quantity_of(good))});
      }
    });
    EXPECT_TRUE(config::save_json(config::settings_path(data_dir()), settings_));
    stock_.on_accepted([this](std::size_t index, const fakes::LoggedRequest&) {
      program_.kill_if(kill_at_.load() == static_cast<std::int64_t>(index));
    });
  }

  // Runs the program once; with `kill_at` it is killed when the fake has
  // stored the stock request of that index and before its answer is sent.
  exchange_test::ExchangeProgram::Outcome run_program(std::optional<std::size_t> kill_at) {
    kill_at_ = kill_at ? static_cast<std::int64_t>(*kill_at) : no_kill;
    return program_.run(std::chrono::minutes(2), kill_at.has_value());
  }

  std::map<std::uint64_t, std::int32_t> delivered() const {
    auto loaded = exchange::load_state(data_dir(), settings_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded->state.delivered_stock.items() : std::map<std::uint64_t, std::int32_t>{};
  }

  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings settings_;

 private:
  // Set on the test's thread, read on the service's: -1 when no request kills.
  static constexpr std::int64_t no_kill = -1;
  std::atomic<std::int64_t> kill_at_ = no_kill;
  exchange_test::ExchangeProgram program_{*this};
};

TEST_F(StockKilled, AcceptedButUnsavedChunksAreSentAgain) {
  const std::string first = chunk_body(1, 100);
  const std::string second = chunk_body(101, 200);
  const std::string third = chunk_body(201, 250);

  // Killed on the first chunk: nothing was saved.
  ASSERT_TRUE(run_program(0).killed);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(stock_.stock("9"), stock_of(1, 100));

  // Killed on the second chunk: the first one stays saved.
  ASSERT_TRUE(run_program(2).killed);
  EXPECT_EQ(delivered(), stock_of(1, 100));

  const auto finished = run_program(std::nullopt);
  ASSERT_FALSE(finished.killed);
  EXPECT_EQ(finished.output, "ok 0 0");
  EXPECT_EQ(stock_.bodies(), (std::vector<std::string>{first, first, second, second, third}));
  EXPECT_EQ(delivered(), stock_of(1, goods));
  EXPECT_EQ(stock_.stock("9"), stock_of(1, goods));
  EXPECT_EQ(testing_support::count_temp_files(data_dir()), 0);

  EXPECT_EQ(run_program(std::nullopt).output, "ok 0 0");
  EXPECT_EQ(stock_.bodies().size(), 5u);
}

}  // namespace
