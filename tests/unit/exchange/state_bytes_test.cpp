#include <gtest/gtest.h>

#include <string>

#include "exchange/state.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;

TEST(ExchangeStateBytes, NullCursorAndEachFractionLength) {
  testing_support::TempDir dir;
  config::Settings settings;
  settings.source_code = "S1";
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  struct Case {
    common::SystemTime time;
    const char* text;
  };
  const auto day = sys_days{2024y / 3 / 1} + 10h + 15min;
  const Case cases[] = {
      {day, "2024-03-01T10:15:00Z"},
      {day + 120ms, "2024-03-01T10:15:00.120Z"},
      {day + 120'001us, "2024-03-01T10:15:00.120001Z"},
      {day + 120'000'001ns, "2024-03-01T10:15:00.120000001Z"},
  };
  for (const auto& c : cases) {
    auto& state = loaded->state;
    state.history.last_sales_check = c.time;
    state.history.last_stock_update = exchange::StockUpdate{c.time, 0};
    ASSERT_TRUE(exchange::save_state(loaded->path, state));
    EXPECT_EQ(testing_support::read_file(loaded->path),
              "{\n  \"scope\": \"" + settings.scope() +
                  "\",\n  \"sales_cursor\": null,\n  \"dirty_skus\": [],\n  \"delivered_stock\": {},\n"
                  "  \"history\": {\n    \"last_sales_check\": \"" + c.text +
                  "\",\n    \"last_stock_update\": {\n      \"time\": \"" + c.text +
                  "\",\n      \"products\": 0\n    }\n  }\n}");
    auto again = exchange::load_state(dir.path(), settings);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, state);
  }
}

// Many SKUs of mixed lengths, given in a scrambled order: the file lists them
// in ascending numeric order (so "99" before "100"), each exactly once.
TEST(ExchangeStateBytes, ManySkusInAscendingNumericOrder) {
  testing_support::TempDir dir;
  config::Settings settings;
  settings.source_code = "S1";
  auto loaded = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(loaded);
  auto& state = loaded->state;
  constexpr std::uint64_t count = 20'000;
  const auto sku_at = [](std::uint64_t i) { return i * i * 7 + 3; };  // 3 .. 2,799,720,010
  const auto quantity_at = [](std::uint64_t i) {
    const auto value = static_cast<std::int32_t>(i);
    return i % 3 == 0 ? -value : value;
  };
  for (std::uint64_t step = 0; step < count; ++step) {
    const std::uint64_t i = (step * 7'919) % count;  // every i once, out of order
    state.delivered_stock[sku_at(i)] = quantity_at(i);
    if (i % 1'000 == 999) state.dirty_skus.insert(sku_at(i));
  }
  ASSERT_TRUE(exchange::save_state(loaded->path, state));

  std::string dirty;
  std::string delivered;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string sku = std::to_string(sku_at(i));
    const std::string quantity = std::to_string(quantity_at(i));
    delivered += (i == 0 ? "\n    \"" : ",\n    \"") + sku + "\": " + quantity;
    if (i % 1'000 == 999) dirty += (dirty.empty() ? "\n    " : ",\n    ") + sku;
  }
  EXPECT_EQ(testing_support::read_file(loaded->path),
            "{\n  \"scope\": \"" + settings.scope() + "\",\n  \"sales_cursor\": null,\n" +
                "  \"dirty_skus\": [" + dirty + "\n  ],\n  \"delivered_stock\": {" + delivered +
                "\n  },\n  \"history\": {\n    \"last_sales_check\": null,\n"
                "    \"last_stock_update\": null\n  }\n}");
  auto again = exchange::load_state(dir.path(), settings);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, state);
}

}  // namespace
