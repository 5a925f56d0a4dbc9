/*
 * Checks how JSON text becomes order, page and stock result records, and how an order line is
 * written back. Inputs go through the strict parser and then the record reader, so a case fails if
 * either step refuses it. The cases fix which keys may be missing or null, and that numbers, texts
 * and flags are not converted into one another.
 */
#include <gtest/gtest.h>

#include "exchange/records.hpp"

namespace {

using common::json::parse_strict;

// Both a parse error and a record error end as an empty optional, so the tests below see that a
// text was refused but not by which step.
template <class T>
std::optional<T> read(const char* text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  return common::json::Record<T>::read(*value);
}

TEST(OrderRecords, OrdersAndLines) {
  // Unknown keys such as "other" are skipped, and a null status or price reads the same as a
  // missing one.
  auto order = read<exchange::RemoteOrder>(
      R"({"id":5,"externalOrderId":"AW-S-1-2","status":null,"type":"RETAIL","other":[1],)"
      R"("products":[{"productId":7,"quantity":2,"price":10},{"productId":8,"quantity":-1,"price":null}]})");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->id, 5u);
  EXPECT_EQ(order->external_order_id, "AW-S-1-2");
  EXPECT_FALSE(order->status);
  EXPECT_FALSE(order->organization_id);
  ASSERT_EQ(order->products.size(), 2u);
  EXPECT_EQ(order->products[0].price, 10.0);
  EXPECT_FALSE(order->products[1].price);

  auto bare = read<exchange::RemoteOrder>(R"({"id":1})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->products.empty());

  // A missing products key gives an empty list, but a null one is refused. A quantity of 2.0 is
  // refused because it is written as a fraction, and a repeated id is an error instead of the last
  // one winning.
  for (const char* invalid : {
           R"({})", R"({"id":null})", R"({"id":-1})", R"({"id":"1"})", R"({"id":1,"products":null})",
           R"({"id":1,"id":2})", R"({"id":1,"status":5})", R"({"id":1,"organizationId":1.5})",
           R"({"id":1,"products":[{"productId":1,"quantity":2.0}]})",
           R"({"id":1,"products":[{"productId":1}]})",
           R"({"id":1,"products":[{"productId":1,"quantity":1,"price":"1"}]})",
       }) {
    EXPECT_FALSE(read<exchange::RemoteOrder>(invalid)) << invalid;
  }
}

TEST(OrderRecords, PagesAndStockResults) {
  auto page = read<exchange::Page<exchange::RemoteOrder>>(R"({"rows":[],"total":0})");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_FALSE(read<exchange::Page<exchange::RemoteOrder>>(R"({"total":0})"));
  // One bad row fails the whole page, so a listing cannot silently lose an order.
  EXPECT_FALSE(read<exchange::Page<exchange::RemoteOrder>>(R"({"rows":[{"id":-1}]})"));

  auto result = read<exchange::StockResult>(R"({"skuId":3,"serviceWarehouseId":"12","success":true,"x":1})");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sku_id, 3u);
  EXPECT_EQ(result->service_warehouse_id, "12");
  EXPECT_FALSE(read<exchange::StockResult>(R"({"serviceWarehouseId":12,"success":true})"));
  EXPECT_FALSE(read<exchange::StockResult>(R"({"skuId":3})"));
  EXPECT_FALSE(read<exchange::StockResult>(R"({"success":1})"));
}

TEST(OrderRecords, LineBodyHasSortedKeysAndShortestPrices) {
  struct Case {
    double price;
    const char* text;
  };
  // A whole price keeps its ".0", and 0.1 is written without trailing digits. JSON has no
  // infinity, so that price becomes null.
  const Case cases[] = {
      {5.0, R"({"price":5.0,"productId":9,"quantity":2})"},
      {0.1, R"({"price":0.1,"productId":9,"quantity":2})"},
      {1234.56, R"({"price":1234.56,"productId":9,"quantity":2})"},
      {std::numeric_limits<double>::infinity(), R"({"price":null,"productId":9,"quantity":2})"},
  };
  for (const auto& c : cases) {
    exchange::RemoteLine line{9, 2, c.price};
    EXPECT_EQ(*common::json::dump_compact(line.write()), c.text);
  }
}

}  // namespace
