/*
 * Checks how an exchange state is created, written and read back, which damaged files are refused,
 * and that the sorted view of the delivered stock keeps up with changes. The file tests use a
 * temporary folder and one fixed connection, whose scope names the state file and is stored inside
 * it. The stock test works in memory only, comparing the sorted view with the items after each
 * step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "exchange/state.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

config::Settings connection() {
  return testing_support::SettingsBuilder()
      .sql("localhost", "", "Shop")
      .shop("S1", 3, 0)
      .cabinet(1)
      .destination(2, 4);
}

TEST(ExchangeState, FreshStateAdoptsTheScopeAndIsWrittenExactly) {
  TempDir dir;
  const auto settings = connection();
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->path, dir / ("state-" + settings.scope() + ".json"));
  EXPECT_EQ(loaded->state.scope, settings.scope());
  // Loading alone creates no file; the first save does.
  EXPECT_FALSE(std::filesystem::exists(loaded->path));

  auto& state = loaded->state;
  state.sales_cursor = -2;
  // Given out of order here and in the stock below, yet written ascending by number: 9, 10, then
  // the largest 64-bit value, where text order would put 9 last.
  state.dirty_skus = {30, 4};
  state.delivered_stock = {{18'446'744'073'709'551'615u, -1}, {10, 5}, {9, 0}};
  state.history.last_sales_check = sys_days{2026y / 12 / 19} + 1h + 481ms;
  state.history.last_stock_update = exchange::StockUpdate{sys_days{2026y / 12 / 19} + 2h, 7};
  ASSERT_TRUE(exchange::save_state(loaded->path, state));
  EXPECT_EQ(read_file(loaded->path),
            "{\n  \"scope\": \"" + settings.scope() +
                "\",\n  \"sales_cursor\": -2,\n  \"dirty_skus\": [\n    4,\n    30\n  ],\n"
                "  \"delivered_stock\": {\n    \"9\": 0,\n    \"10\": 5,\n"
                "    \"18446744073709551615\": -1\n  },\n"
                "  \"history\": {\n    \"last_sales_check\": \"2026-12-19T01:00:00.481Z\",\n"
                "    \"last_stock_update\": {\n      \"time\": \"2026-12-19T02:00:00Z\",\n"
                "      \"products\": 7\n    }\n  }\n}");
  auto again = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, state);
}

TEST(ExchangeState, ReadingRules) {
  TempDir dir;
  const auto settings = connection();
  // Gives the file's place without loading, so the test can put its own text there first.
  const auto path = exchange::state_path(dir.path(), settings);
  struct Case {
    std::string text;
    const char* expected;  // nullptr: read
  };
  const char* corrupt = "Повреждён файл настроек или состояния обмена";
  // The cursor, the marked SKUs and the history may be left out, and unknown keys are ignored, but
  // the scope and the delivered stock must be there. Numbers are strict: 2147483648 is one above
  // the 32-bit maximum, and 1.0 is no whole-number cursor. A repeated key is refused, and another
  // connection's scope has a message of its own.
  const Case cases[] = {
      {R"({"scope":"","delivered_stock":{}})", nullptr},
      {R"({"scope":"","sales_cursor":null,"delivered_stock":{},"extra":1})", nullptr},
      {R"({"scope":"","delivered_stock":{},"history":{"last_sales_check":"2026-01-01T03:00:00+03:00"}})", nullptr},
      {R"({"scope":"other","delivered_stock":{}})", "Состояние относится к другому подключению"},
      {R"({"scope":""})", corrupt},
      {R"({"delivered_stock":{}})", corrupt},
      {R"({"scope":"","delivered_stock":{"x1":1}})", corrupt},
      {R"({"scope":"","delivered_stock":{"-1":1}})", corrupt},
      {R"({"scope":"","delivered_stock":{"1":2147483648}})", corrupt},
      {R"({"scope":"","sales_cursor":1.0,"delivered_stock":{}})", corrupt},
      {R"({"scope":"","dirty_skus":[-1],"delivered_stock":{}})", corrupt},
      {R"({"scope":"","delivered_stock":{},"history":{"last_stock_update":{"time":"2026-01-01T00:00:00Z"}}})", corrupt},
      {R"({"scope":"","delivered_stock":{},"history":{"last_sales_check":"yesterday"}})", corrupt},
      {R"({"scope":"","scope":"","delivered_stock":{}})", corrupt},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto loaded = exchange::load_state(dir.path(), settings);
    if (c.expected == nullptr) {
      EXPECT_TRUE(loaded) << c.text;
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().message, c.expected) << c.text;
      // A refused file keeps its text, so a failed load neither repairs nor replaces it.
      EXPECT_EQ(read_file(path), c.text);
    }
  }

  // Accepted input that is not in the form a save writes: a SKU listed twice is kept once, and
  // 03:00 at offset +03:00 becomes midnight UTC.
  write_file(path, R"({"scope":"","sales_cursor":null,"dirty_skus":[5,5],"delivered_stock":{},)"
                   R"("history":{"last_sales_check":"2026-01-01T03:00:00+03:00"}})");
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->state.sales_cursor);
  EXPECT_EQ(loaded->state.dirty_skus, (std::set<std::uint64_t>{5}));
  EXPECT_EQ(loaded->state.history.last_sales_check, common::SystemTime{sys_days{2026y / 1 / 1}});
  // Reading the history on its own must agree with the history of the full load.
  auto history = exchange::history(dir.path(), settings);
  ASSERT_TRUE(history);
  EXPECT_EQ(*history, loaded->state.history);
}

}  // namespace

namespace {

// False also when one side has an item more or less, or the same items in another order.
bool sorted_is_items(const exchange::DeliveredStock& stock) {
  return std::ranges::equal(stock.sorted(), stock.items(), [](const auto& flat, const auto& item) {
    return flat.first == item.first && flat.second == item.second;
  });
}

}  // namespace

// The flat sorted copy, asked for after every step of changes that nothing
// else sees (no text kept, no copy held), holds the items of that step.
TEST(ExchangeState, SortedStockFollowsEveryChange) {
  using Stock = exchange::DeliveredStock;
  using Step = void (*)(Stock&);
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const Step add = [](Stock& s) { s.set(5, 1); };
  // Sets the value that `add` has already set, so the items must stay as they are.
  const Step same = [](Stock& s) { s.set(5, 1); };
  // Changes the quantity if SKU 1 is there and adds the SKU if not, as it does after the stock is
  // cleared or replaced by the map.
  const Step value = [](Stock& s) { s.set(1, 7); };
  const Step remove = [](Stock& s) { s.erase(1); };
  const Step missing = [](Stock& s) { s.erase(99); };
  const Step clear = [](Stock& s) { s.clear(); };
  const Step map = [](Stock& s) { s = Stock::Map{{2, 2}, {8, 8}}; };
  const Step list = [](Stock& s) { s = {{3, 3}}; };
  // Changes a copy and assigns it back, so the stock takes over items it was never given directly.
  const Step copied = [](Stock& s) {
    Stock copy = s;
    copy.set(6, 6);
    s = copy;
  };
  const Step moved = [](Stock& s) {
    Stock other = s;
    other.set(4, 4);
    s = std::move(other);
  };
  // The last row, for example, starts with SKUs 1 and 3, gains 6 through the copy, sets 1 to 7,
  // gains 4 through the move and drops 1, leaving 3, 4 and 6.
  const Row rows[] = {
      {"a new SKU, then its value again", {add, same, value}},
      {"a value, then the SKU removed", {value, remove, missing}},
      {"cleared, then a new SKU", {clear, add, value}},
      {"a map and a list put in its place, then changed", {map, value, list, add}},
      {"a changed copy and a moved one put in its place", {copied, value, moved, remove}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stock stock{{1, 10}, {3, 30}};
    // Asks for the sorted view before the first step, so that this step already has an earlier
    // view to make out of date.
    ASSERT_TRUE(sorted_is_items(stock));
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      row.steps[i](stock);
      EXPECT_TRUE(sorted_is_items(stock));
    }
  }
  // A copy keeps the items it was made with while the original changes.
  Stock original{{1, 10}};
  // The view is read before the copy is taken, so the copy comes from a stock whose view was
  // already in use.
  ASSERT_TRUE(sorted_is_items(original));
  const Stock copy = original;
  original.set(1, 11);
  EXPECT_TRUE(sorted_is_items(original));
  EXPECT_TRUE(sorted_is_items(copy));
  // Still 10, although the original now holds 11 for the same SKU.
  EXPECT_EQ(copy.sorted().front().second, 10);
}
