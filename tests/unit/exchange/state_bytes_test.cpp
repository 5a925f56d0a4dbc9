#include <gtest/gtest.h>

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

}  // namespace
