// A statement of the exchange that fails while its rows stream (the server
// sends rows, then an error before the set's end): the stage that ran it acts
// on none of its rows.

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"
#include "support/sales_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using exchange_test::at;

constexpr std::int32_t object_id = 7;
constexpr int overflow = 8115;
constexpr const char* overflow_text = "Arithmetic overflow error converting expression to data type int.";
// None, one, two, and enough that the error falls inside the second block of
// a block fetch (500 rows a block).
constexpr std::size_t rows_before_error[] = {0, 1, 2, 600};

class StockStatementError : public exchange_test::ExchangeTest {
 protected:
  StockStatementError() {
    settings_ = connection();
    settings_.export_sales = false;
    settings_.export_stock = true;
    settings_.mapping.clear();
    tables_.edit([](auto& d) {
      d.objects[object_id] = {"1", false};
      d.store.clear();
    });
    for (std::int32_t good = 1; good <= goods; ++good) {
      settings_.mapping[good] = {50'000 + static_cast<std::uint64_t>(good), 100'000 + static_cast<std::uint64_t>(good), {}};
      tables_.edit([&](auto& d) { d.store.push_back({object_id, good, 3.0}); });
    }
  }

  common::Result<exchange::Summary> run() {
    return exchange::run_with_limit(cabinet(), settings_, data_dir(), keychain_, helpers_, {});
  }

  static constexpr std::int32_t goods = 700;
  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings settings_;
};

// The goods after the cut have no store row; taken for goods that left the
// store, they would be sent as 0.
TEST_F(StockStatementError, NothingIsUploadedAndTheServiceKeepsItsStock) {
  auto first = run();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->stock, static_cast<std::size_t>(goods));
  const auto uploaded = stock_.stock("9");
  const auto bodies = stock_.bodies().size();
  const auto delivered = exchange::load_state(data_dir(), settings_);
  ASSERT_TRUE(delivered) << delivered.error().message;

  for (const std::size_t rows : rows_before_error) {
    SCOPED_TRACE(testing::Message() << rows << " rows before the error");
    // The same tables, scripted afresh, so that each case cuts them once.
    fakes::StockTables again{*server_};
    again.edit([&](auto& d) { d = tables_.data(); });
    server_->fail_after_rows(fakes::StockTables::store_statement(), rows, overflow, overflow_text);
    auto summary = run();
    ASSERT_FALSE(summary) << summary->stock << " uploaded";
    EXPECT_EQ(summary.error().message, ambrova_test::statement_message);
    EXPECT_EQ(stock_.bodies().size(), bodies);
    EXPECT_EQ(stock_.stock("9"), uploaded);
    auto state = exchange::load_state(data_dir(), settings_);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->state.delivered_stock, delivered->state.delivered_stock);
  }
}

class SalesStatementError : public exchange_test::SalesExchange {};

TEST_F(SalesStatementError, NoSaleOfTheBatchIsSentAndTheCursorStays) {
  for (const std::size_t rows : rows_before_error) {
    SCOPED_TRACE(testing::Message() << rows << " rows before the error");
    exchange_test::SalesWorld t;
    t.tables_.add_sale(object_id, 1400, at(2024, 2, 1, 9, 0), {{1, 1, 10}});
    t.anchor();
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = t.state();
    // 100 documents of 7 lines: 700 rows in one batch.
    for (std::int32_t number = 1; number <= 100; ++number) {
      t.tables_.add_sale(object_id, 1500 + number, at(2024, 3, 1, 10, 15),
                         std::vector<fakes::SaleItem>(7, fakes::SaleItem{1, 1, 10}));
    }
    t.server_->fail_after_rows(fakes::sale_batch_statement(), rows, overflow, overflow_text);
    auto result = t.run();
    ASSERT_FALSE(result) << result->sales << " sales";
    EXPECT_EQ(result.error().message, ambrova_test::statement_message);
    EXPECT_TRUE(t.order_requests().empty());
    EXPECT_TRUE(t.store_.orders().empty());
    EXPECT_EQ(t.state().sales_cursor, before.sales_cursor);
  }
}

}  // namespace
