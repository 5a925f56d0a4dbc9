/*
 * Runs one exchange on a data folder without saved progress and checks that it records a starting
 * point and does no other work. The SQL server answers by statement text, so the constants must
 * match what the exchange sends.
 */
#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "support/exchange_fixture.hpp"

namespace {

using fakes::TdsAnswer;
using fakes::TdsColumn;
using fakes::TdsType;

class ExchangeRun : public exchange_test::ExchangeTest {};

constexpr const char* object_statement =
    "SELECT ID FROM dbo.Objects WHERE ID=@P1 AND ISNULL(Deleted, 0)=0";
// COALESCE turns an empty table into 0, so there is a number to start from even without sales.
constexpr const char* anchor_statement =
    "SELECT COALESCE(MAX(ID),0) AS Anchor FROM dbo.Operations WITH (READCOMMITTEDLOCK) "
    "WHERE ObjectID=@P1 AND OperType=@P2 AND Sign=-1";

TEST_F(ExchangeRun, FirstRunStoresOnlyTheAnchor) {
  server_->on(object_statement, [](const auto&) {
    return TdsAnswer::rows({{{"ID", TdsType::Int}}, {{std::int64_t{7}}}});
  });
  server_->on(anchor_statement, [](const auto&) {
    return TdsAnswer::rows({{{"Anchor", TdsType::Int}}, {{std::int64_t{1500}}}});
  });
  auto summary = exchange::run_with_limit(cabinet(), connection(), data_dir(), keychain_, helpers_, {});
  ASSERT_TRUE(summary) << summary.error().message;
  // An equal default summary means nothing was counted as sent; the highest ID, 1500, becomes the
  // cursor.
  EXPECT_EQ(*summary, exchange::Summary{});
  auto state = exchange::load_state(data_dir(), connection());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state.sales_cursor, 1500);
  EXPECT_TRUE(state->state.history.last_sales_check);
}

}  // namespace
