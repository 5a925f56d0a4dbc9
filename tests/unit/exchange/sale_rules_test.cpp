/*
 * Checks the rules that turn an Ambrova sale into a Tarvik retail order, without a server or a
 * saved state. The tests cover the external id, the conversion and refusal of lines, the SKUs
 * marked for a stock update, the comparison with a stored order, the date text and the exact
 * request body. They share shop(), whose links and destination supply the expected ids, so a
 * change there shifts expected values in several tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange/sales.hpp"
#include "support/settings_builder.hpp"

namespace {

using namespace std::chrono;

// Good 5 is linked to product 500 and SKU 501, good 6 to product 600 and SKU 601. Good 42, used
// below, is left without a link on purpose.
config::Settings shop() {
  return testing_support::SettingsBuilder().shop().destination(11, 12).links(
      {{5, {500, 501, {}}}, {6, {600, 601, {}}}});
}

ambrova::Sale sale_of(std::vector<ambrova::SaleLine> lines) {
  return ambrova::Sale{1503, 20, {}, std::move(lines)};
}

TEST(SaleRules, ExternalIdNamesSourceObjectAndDocument) {
  EXPECT_EQ(exchange::external_id(shop(), 1503), "AW-SHOP1-7-1503");
}

// Quantities a hair away from a whole number are rounded to it: 2.000004 and 1.999995 both give 2.
// Prices are rounded to kopecks after the discount: 199.99 less 10% is 179.991, sent as 179.99,
// and 0.125 goes up to 0.13.
TEST(SaleRules, LinePricesAndQuantities) {
  struct Case {
    double quantity, price, discount;
    std::int32_t sent_quantity;
    double sent_price;
  };
  const Case cases[] = {
      {2.000004, 10, 0, 2, 10.0},
      {1, 99.995, 0, 1, 100.0},
      {1, 0.125, 0, 1, 0.13},
      {1, 199.99, 10, 1, 179.99},
      {3, 50, 100, 3, 0.0},
      {10'000, -0.0, 0, 10'000, 0.0},
      {1.999995, 1, 0, 2, 1.0},
  };
  for (const auto& c : cases) {
    auto lines = exchange::retail_lines(shop(), sale_of({{5, c.quantity, c.price, c.discount, 1}}));
    ASSERT_TRUE(lines) << c.quantity << " " << c.price;
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].product_id, 500u);
    EXPECT_EQ((*lines)[0].quantity, c.sent_quantity);
    // An exact comparison of doubles, so the rounded price has to be the very number the literal
    // gives.
    EXPECT_EQ((*lines)[0].price, c.sent_price) << c.price;
  }
}

// The good is looked up by its link, and every other bad value shares one message. A quantity must
// be positive after rounding too: 0.000005 is close to a whole number, but that number is 0.
TEST(SaleRules, RefusedLines) {
  const char* unsupported = "Поддерживаются рублёвые продажи с целым количеством и процентной скидкой";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ambrova::SaleLine line;
    const char* message;
  };
  const Case cases[] = {
      {{42, 1, 1, 0, 1}, "Сопоставьте товар Ambrova ID 42"},
      {{5, 1, 1, 0, 2}, unsupported},  // another currency
      {{5, 1, -0.01, 0, 1}, unsupported},
      {{5, 1, inf, 0, 1}, unsupported},
      {{5, 1, 1, -1, 1}, unsupported},
      {{5, 1, 1, 100.5, 1}, unsupported},
      {{5, 1, 1, nan, 1}, unsupported},
      {{5, 2.5, 1, 0, 1}, unsupported},
      {{5, -1, 1, 0, 1}, unsupported},
      {{5, 0, 1, 0, 1}, unsupported},
      {{5, 10'000.5, 1, 0, 1}, unsupported},
      {{5, nan, 1, 0, 1}, unsupported},
      {{5, 0.000005, 1, 0, 1}, unsupported},  // would round to an empty line
      {{5, 0.00001, 1, 0, 1}, unsupported},
  };
  for (const auto& c : cases) {
    auto lines = exchange::retail_lines(shop(), sale_of({c.line}));
    ASSERT_FALSE(lines) << c.line.quantity;
    EXPECT_EQ(lines.error().message, c.message) << c.line.quantity << " " << c.line.price;
  }
  EXPECT_EQ(exchange::retail_lines(shop(), sale_of({})).error().message,
            "Некорректное количество строк продажи");
  // The limit is 500 lines: 501 are refused, and after pop_back() the same sale passes. An empty
  // sale gets the same message.
  std::vector<ambrova::SaleLine> many(501, {5, 1, 1, 0, 1});
  EXPECT_EQ(exchange::retail_lines(shop(), sale_of(many)).error().message,
            "Некорректное количество строк продажи");
  many.pop_back();
  EXPECT_TRUE(exchange::retail_lines(shop(), sale_of(many)));
}

TEST(SaleRules, MarkSoldSkusAddsLinkedSkus) {
  exchange::State state;
  state.dirty_skus = {1};
  // Sold goods 5 and 6 add their SKUs 501 and 601 to the 1 already waiting. Good 42 has no link
  // and is passed over without an error.
  exchange::mark_sold_skus({{5, 1, 1, 0, 1}, {6, 1, 1, 0, 1}, {42, 1, 1, 0, 1}}, shop(), state);
  EXPECT_EQ(state.dirty_skus, (std::set<std::uint64_t>{1, 501, 601}));
}

// An order that passes verification when given the expected lines, so each case below needs to
// change just the part it is about.
exchange::RemoteOrder stored(std::vector<exchange::RemoteLine> lines) {
  exchange::RemoteOrder order;
  order.id = 77;
  order.external_order_id = "AW-SHOP1-7-1503";
  order.type = "RETAIL";
  order.status = "FINISHED";
  order.organization_id = 11;
  order.warehouse_id = 12;
  order.products = std::move(lines);
  return order;
}

TEST(SaleRules, VerifySale) {
  const std::string id = "AW-SHOP1-7-1503";
  // Product 500 stands here twice on purpose. Lines are compared by totals, so two lines of 1 at
  // 10.0 match one stored line of 2 at 10.0, in any order.
  const std::vector<exchange::RemoteLine> expected = {{500, 1, 10.0}, {500, 1, 10.0}, {600, 3, 0.5}};
  const char* unconfirmed = "Tarvik не подтвердил ожидаемый розничный заказ";
  struct Case {
    const char* name;
    std::function<void(exchange::RemoteOrder&)> change;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"merged and reordered lines", [](auto& o) { o.products = {{600, 3, 0.5}, {500, 2, 10.0}}; }, nullptr},
      {"price within a kopeck rounding", [](auto& o) { o.products = {{600, 3, 0.5000001}, {500, 2, 10.0}}; }, nullptr},
      {"id 0", [](auto& o) { o.id = 0; }, unconfirmed},
      {"other external id", [](auto& o) { o.external_order_id = "AW-SHOP1-7-1504"; }, unconfirmed},
      {"no status", [](auto& o) { o.status.reset(); }, unconfirmed},
      {"new status", [](auto& o) { o.status = "NEW"; }, unconfirmed},
      {"other warehouse", [](auto& o) { o.warehouse_id = 13; }, unconfirmed},
      {"no organization", [](auto& o) { o.organization_id.reset(); }, unconfirmed},
      {"missing price", [](auto& o) { o.products[0].price.reset(); }, "В сохранённом заказе Tarvik отсутствует цена"},
      {"negative price", [](auto& o) { o.products[0].price = -1; }, "В сохранённом заказе Tarvik отсутствует цена"},
      {"other quantity", [](auto& o) { o.products = {{600, 3, 0.5}, {500, 3, 10.0}}; }, "Состав заказа с таким номером в Tarvik отличается"},
      {"other price", [](auto& o) { o.products = {{600, 3, 0.51}, {500, 2, 10.0}}; }, "Состав заказа с таким номером в Tarvik отличается"},
      {"extra line", [](auto& o) { o.products.push_back({700, 1, 1.0}); }, "Состав заказа с таким номером в Tarvik отличается"},
      {"huge price", [](auto& o) { o.products = {{600, 3, 1e300}, {500, 2, 10.0}}; }, "Состав заказа с таким номером в Tarvik отличается"},
  };
  for (const auto& c : cases) {
    auto order = stored(expected);
    // Changes a fresh copy, so one case cannot affect the next. A price of 0.5000001 still equals
    // 0.5 in kopecks, while 0.51 does not.
    c.change(order);
    auto result = exchange::verify_sale(shop(), id, expected, order);
    if (c.message == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

// The offset is in minutes and is appended without moving the time: 10:15 stays 10:15 with 180 as
// +03:00 and with -90 as -01:30. A zero fraction is left out, 250 ms gives three digits, and
// 1,234,567 ns gives all nine.
TEST(SaleRules, CreatedDateKeepsTheWallClockAndAddsTheOffset) {
  const ambrova::SqlDateTime sale{2024, 3, 1, 10, 15, 0, 0};
  struct Case {
    std::int32_t offset;
    std::int32_t fraction;  // nanoseconds
    const char* text;
  };
  const Case cases[] = {
      {180, 0, "2024-03-01T10:15:00+03:00"},
      {-90, 0, "2024-03-01T10:15:00-01:30"},
      {0, 0, "2024-03-01T10:15:00+00:00"},
      {180, 250'000'000, "2024-03-01T10:15:00.250+03:00"},
      {180, 1'234'567, "2024-03-01T10:15:00.001234567+03:00"},
  };
  for (const auto& c : cases) {
    auto with_fraction = sale;
    with_fraction.nanos = c.fraction;
    auto text = exchange::created_date(with_fraction, c.offset);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
  // An offset of a full day, 1440 minutes either way, is refused.
  EXPECT_EQ(exchange::created_date(sale, 1440).error().message, "Не удалось преобразовать дату продажи Ambrova");
  EXPECT_EQ(exchange::created_date(sale, -1440).error().message, "Не удалось преобразовать дату продажи Ambrova");
}

TEST(SaleRules, OrderBodyBytes) {
  auto body = exchange::order_body(shop(), "AW-SHOP1-7-1503", "2024-03-01T10:15:00+03:00",
                                   {{500, 2, 10.0}, {600, 1, 179.99}});
  // Compared as text, so key order and number format count too: keys come out alphabetically, and
  // a whole price keeps its decimal part, as in 10.0.
  EXPECT_EQ(*common::json::dump_compact(body),
            R"({"createdDate":"2024-03-01T10:15:00+03:00","externalOrderId":"AW-SHOP1-7-1503",)"
            R"("organizationId":11,"products":[{"price":10.0,"productId":500,"quantity":2},)"
            R"({"price":179.99,"productId":600,"quantity":1}],"status":"FINISHED","type":"RETAIL",)"
            R"("warehouseId":12})");
}

}  // namespace
