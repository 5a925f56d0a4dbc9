/*
 * Checks the stock calculations on plain values, with no server or database. A summed store
 * quantity becomes a whole number, the store rows are compared with the mapping and the remembered
 * state, and the differences become a request body. The service's answer is then checked against
 * the chunk that was sent, and the accepted part is written back into the state. Store rows have
 * to be sorted by good before changes are looked up, and the flags from the answer check line up
 * with the chunk, not with the answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange/stock.hpp"

namespace {

// The cases fix the order of the checks. -3 gives 0 but -2.5 is refused, so wholeness is tested
// before negatives become 0. 7.000004 passes as 7 while 10'000.000004 fails, so the upper limit
// applies to the sum before rounding. -1e300 must become 0 before it is narrowed, as it does not
// fit a 32-bit integer.
TEST(StockRules, StoreQuantities) {
  const char* unsupported = "Поддерживаются целые складские количества до 10 000";
  struct Case {
    double sum;
    std::optional<std::int32_t> quantity;
  };
  const Case cases[] = {
      {-3, 0},
      {0, 0},
      {7.000004, 7},
      {9'999.999996, 10'000},
      {10'000, 10'000},
      {10'000.000004, std::nullopt},
      {2.5, std::nullopt},
      {-2.5, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {-1e300, 0},
  };
  for (const auto& c : cases) {
    auto quantity = exchange::store_quantity(c.sum);
    if (c.quantity) {
      ASSERT_TRUE(quantity) << c.sum;
      EXPECT_EQ(*quantity, *c.quantity) << c.sum;
    } else {
      ASSERT_FALSE(quantity) << c.sum;
      EXPECT_EQ(quantity.error().message, unsupported);
    }
  }
}

TEST(StockRules, ChangesComeFromStoreDeliveredAndDirty) {
  config::Settings settings;
  settings.mapping = {{1, {10, 100, {}}}, {2, {20, 200, {}}}, {3, {30, 300, {}}},
                      {4, {40, 400, {}}}, {5, {50, 500, {}}}, {6, {60, 600, {}}}};
  // The state is keyed by SKU and the store rows by good, so the mapping has to join them: good 4
  // has no row, yet its SKU 400 was delivered as 9, which gives the change {400, 0}.
  exchange::State state;
  state.delivered_stock = {{100, 5}, {200, 5}, {400, 9}, {600, 2}};
  state.dirty_skus = {200, 500};
  const exchange::StoreQuantities store = {{1, 5}, {2, 5}, {6, 3}};
  // 1: unchanged; 2: unchanged but sold; 3: never in store nor sent; 4: sent, left the store;
  // 5: sold, no store rows; 6: changed.
  EXPECT_EQ(exchange::stock_changes(settings, store, state),
            (std::vector<exchange::StockChange>{{200, 5}, {400, 0}, {500, 0}, {600, 3}}));
}

TEST(StockRules, ChangesFollowGoodOrderWhateverTheSkuOrder) {
  // SKUs that descend while goods ascend, one SKU remembered between two
  // others, a dirty SKU above every link's: the answer still goes by good.
  config::Settings settings;
  // Good 1 (SKU 900) goes from 2 to 3, good 2 (SKU 300) is dirty and has 5, goods 3 and 4 match
  // what was delivered, and good 5 (SKU 500) has no row, so it becomes 0. SKUs 200 and 950 have no
  // link and yield nothing.
  settings.mapping = {{1, {10, 900, {}}}, {2, {20, 300, {}}}, {3, {30, 700, {}}},
                      {4, {40, 100, {}}}, {5, {50, 500, {}}}};
  exchange::State state;
  state.delivered_stock = {{100, 4}, {200, 8}, {500, 1}, {700, 6}, {900, 2}};
  state.dirty_skus = {300, 950};
  const exchange::StoreQuantities store = {{1, 3}, {2, 5}, {3, 6}, {4, 4}};
  const std::vector<exchange::StockChange> expected = {{900, 3}, {300, 5}, {500, 0}};
  EXPECT_EQ(exchange::stock_changes(settings, store, state), expected);
  // Asking good by good must give the same list as the call for the whole mapping, so the two
  // cannot drift apart.
  std::vector<exchange::StockChange> one_by_one;
  for (const auto& [good_id, link] : settings.mapping) {
    if (auto change = exchange::stock_change(good_id, link, store, state)) one_by_one.push_back(*change);
  }
  EXPECT_EQ(one_by_one, expected);
}

// Repeated goods are replaced, not added up: in "repeated apart" good 2 has 1, 7 and 8 and ends as
// 8. The sort therefore has to respect the input order of equal goods.
TEST(StockRules, StoreRowsOrderedByGoodLastRowCounts) {
  struct Case {
    const char* name;
    exchange::StoreQuantities rows;
    exchange::StoreQuantities sorted;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"ordered", {{1, 5}, {2, 0}, {9, 3}}, {{1, 5}, {2, 0}, {9, 3}}},
      {"unordered", {{9, 3}, {1, 5}, {2, 0}}, {{1, 5}, {2, 0}, {9, 3}}},
      {"repeated in order", {{1, 5}, {1, 6}, {2, 0}}, {{1, 6}, {2, 0}}},
      {"repeated apart", {{2, 1}, {1, 5}, {2, 7}, {1, 4}, {2, 8}}, {{1, 4}, {2, 8}}},
  };
  for (const auto& c : cases) {
    auto store = c.rows;
    exchange::sort_store(store);
    EXPECT_EQ(store, c.sorted) << c.name;
  }
  // The lookup finds goods in the sorted rows, and only those.
  config::Settings settings;
  settings.mapping = {{1, {10, 100, {}}}, {2, {20, 200, {}}}, {3, {30, 300, {}}}};
  exchange::StoreQuantities store = {{3, 4}, {1, 2}, {3, 9}};
  exchange::sort_store(store);
  EXPECT_EQ(exchange::stock_changes(settings, store, exchange::State{}),
            (std::vector<exchange::StockChange>{{100, 2}, {300, 9}}));
}

// The comparison is on exact text, so it also fixes the key order, the missing spaces and the
// warehouse ID being a string while the SKU is a number.
TEST(StockRules, RowsBodyBytes) {
  EXPECT_EQ(*common::json::dump_compact(exchange::stock_rows({{7, 0}, {8, 10'000}}, "12")),
            R"([{"serviceWarehouseId":"12","skuId":7,"stock":0,"updateInService":false,"withReservedStock":true},)"
            R"({"serviceWarehouseId":"12","skuId":8,"stock":10000,"updateInService":false,"withReservedStock":true}])");
}

TEST(StockRules, AnswerChecks) {
  const std::vector<exchange::StockChange> chunk = {{1, 5}, {2, 6}, {3, 7}};
  using R = exchange::StockResult;
  struct Case {
    const char* name;
    std::vector<R> answer;
    const char* message;
  };
  // "repeated" and "foreign sku" hold three results, as many as the chunk, so comparing counts
  // would not catch them.
  const Case cases[] = {
      {"other warehouse", {{1, "13", true}, {2, "12", true}, {3, "12", true}}, "Tarvik вернул ответ другого склада"},
      {"no warehouse", {{1, std::nullopt, true}, {2, "12", true}, {3, "12", true}}, "Tarvik вернул ответ другого склада"},
      {"no sku", {{std::nullopt, "12", true}, {2, "12", true}, {3, "12", true}}, "В результате Tarvik нет идентификатора SKU"},
      {"repeated", {{1, "12", true}, {1, "12", true}, {3, "12", true}}, "Tarvik вернул повторяющийся результат обновления"},
      {"missing", {{1, "12", true}, {2, "12", true}}, "Tarvik вернул неполный результат обновления остатков"},
      {"foreign sku", {{1, "12", true}, {2, "12", true}, {4, "12", true}}, "Tarvik вернул неполный результат обновления остатков"},
      {"extra", {{1, "12", true}, {2, "12", true}, {3, "12", true}, {4, "12", true}}, "Tarvik вернул неполный результат обновления остатков"},
  };
  for (const auto& c : cases) {
    auto checked = exchange::check_stock_answer(chunk, c.answer, "12");
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message, c.message) << c.name;
  }

  // The answer comes in the order 3, 1, 2, but the flags follow the chunk: SKU 1 was rejected,
  // hence false first.
  auto checked = exchange::check_stock_answer(chunk, {{3, "12", true}, {1, "12", false}, {2, "12", true}}, "12");
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (std::vector<bool>{false, true, true}));
  exchange::State state;
  state.dirty_skus = {1, 2};
  // A rejected SKU keeps its dirty mark and gets no delivered quantity, so a later run sends it
  // again. SKU 2 loses its mark.
  EXPECT_EQ(exchange::remember_accepted(chunk, *checked, state), 2u);
  EXPECT_EQ(state.delivered_stock, (std::map<std::uint64_t, std::int32_t>{{2, 6}, {3, 7}}));
  EXPECT_EQ(state.dirty_skus, (std::set<std::uint64_t>{1}));
}

}  // namespace
