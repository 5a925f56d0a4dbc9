/*
 * Checks how the exchange state of a connection is loaded and saved: the file name and contents of
 * a new state, which texts are accepted or refused when read, and the error for each refusal. The
 * tests write a file or save a state in a temporary folder, load it through the same settings and
 * compare the result. Those settings matter on both sides, since their scope names the file and is
 * also stored in it.
 */
#include <gtest/gtest.h>

#include "exchange/state.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Fixed settings, so that repeated loads in a test resolve to the same scope and the same file.
config::Settings connection() {
  return testing_support::SettingsBuilder()
      .sql("localhost", "", "Shop")
      .shop("S1", 3, 0)
      .cabinet(1)
      .destination(2, 4);
}

// Loading from an empty folder gives a usable state without creating a file. The file appears with
// the first save.
TEST(ExchangeState, FreshStateAdoptsTheScopeAndIsWrittenExactly) {
  TempDir dir;
  const auto settings = connection();
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->path, dir / ("state-" + settings.scope() + ".json"));
  EXPECT_EQ(loaded->state.scope, settings.scope());
  EXPECT_FALSE(std::filesystem::exists(loaded->path));

  auto& state = loaded->state;
  state.sales_cursor = -2;
  // Given out of order here and in the stock below. The file must list them as numbers: 4 before
  // 30, and 9 before 10, although the stock keys are written as strings.
  state.dirty_skus = {30, 4};
  // The largest unsigned 64-bit SKU must survive as it is. Passing through a signed or
  // floating-point number would change it.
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

// Unknown keys are ignored, and a missing cursor, list of dirty SKUs or history is accepted. Scope
// and delivered stock are required, and a wrong type or range anywhere refuses the whole file.
TEST(ExchangeState, ReadingRules) {
  TempDir dir;
  const auto settings = connection();
  const auto path = exchange::state_path(dir.path(), settings);
  struct Case {
    std::string text;
    const char* expected;  // nullptr: read
  };
  const char* corrupt = "Повреждён файл настроек или состояния обмена";
  // Some refusals are narrow: quantity 2147483648 is one above the 32-bit maximum, 1.0 is not
  // taken as an integer cursor, a stock update needs its product count, and a repeated key is an
  // error although both values agree. A scope of another connection has its own message, as the
  // file itself is intact.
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
      // Fatal, because the next check reads the error, which exists only after a failed load.
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().message, c.expected) << c.text;
      // A refused file is left as it was, neither reset nor replaced by a fresh state.
      EXPECT_EQ(read_file(path), c.text);
    }
  }

  // A SKU listed twice is not an error and collapses to one entry. The time 03:00 at offset +03:00
  // is midnight UTC, the start of 1 January.
  write_file(path, R"({"scope":"","sales_cursor":null,"dirty_skus":[5,5],"delivered_stock":{},)"
                   R"("history":{"last_sales_check":"2026-01-01T03:00:00+03:00"}})");
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->state.sales_cursor);
  EXPECT_EQ(loaded->state.dirty_skus, (std::set<std::uint64_t>{5}));
  EXPECT_EQ(loaded->state.history.last_sales_check, common::SystemTime{sys_days{2026y / 1 / 1}});
  // Reading the history on its own must agree with a full load of the same file.
  auto history = exchange::history(dir.path(), settings);
  ASSERT_TRUE(history);
  EXPECT_EQ(*history, loaded->state.history);
}

}  // namespace
