// The record of written reserve documents: its file form, what it refuses,
// and its bound by count.

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;
using exchange::ReserveRecord;
using testing_support::read_file;
using testing_support::write_file;

const std::string scope_a(64, 'a');
const common::SystemTime day = sys_days{2025y / 3 / 2};

TEST(ReserveRecord, FileFormGroupsOrdersByTheirFolder) {
  testing_support::TempDir dir;
  const auto path = dir / "reserve-record-1.json";
  ReserveRecord record;
  record.add(7, day, "");
  record.add(4021, day + 1h, scope_a, ".tmpAb3dE9");
  record.add(4022, day + 2h, scope_a);
  ASSERT_TRUE(config::save_json(path, record));
  EXPECT_EQ(read_file(path), "{\n  \"orders\": {\n    \"7\": \"2025-03-02T00:00:00Z\"\n  },\n  \"pending\": {\n"
                             "    \"4021\": \".tmpAb3dE9\"\n  },\n  \"scopes\": {\n    \"" + scope_a +
                                 "\": {\n      \"4021\": \"2025-03-02T01:00:00Z\",\n"
                                 "      \"4022\": \"2025-03-02T02:00:00Z\"\n    }\n  }\n}");
  EXPECT_EQ(config::load_json<ReserveRecord>(path), record);

  const std::string at = "\"2025-03-02T00:00:00Z\"";
  const std::string bad[] = {
      R"({"scopes": {}})",                                                      // no orders
      R"({"orders": {}, "scopes": {"../../x": {"1": )" + at + "}}}",            // a scope that leads out
      R"({"orders": {}, "scopes": {")" + std::string(64, 'A') + R"(": {}}})",   // not as a scope is made
      R"({"orders": {"1": )" + at + R"(}, "scopes": {")" + scope_a + R"(": {"1": )" + at + "}}}",  // twice
      R"({"orders": {}, "pending": {"1": ".tmpAb3dE9"}})",                      // pending, not recorded
      R"({"orders": {"1": )" + at + R"(}, "pending": {"1": ".tmpAb3dE9"}})",    // pending without a folder
      R"({"orders": {}, "scopes": {")" + scope_a + R"(": {"1": )" + at + R"(}}, "pending": {"1": "../x"}})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    write_file(path, text);
    EXPECT_FALSE(config::load_json<ReserveRecord>(path));
  }
}

TEST(ReserveRecord, BoundedByCountKeepingTheListedAndTheNewest) {
  ReserveRecord record;
  const std::size_t bound = exchange::reserve_record_orders;
  for (std::uint64_t id = 1; id <= bound + 10; ++id) record.add(id, day + seconds(id), scope_a);
  // Order 3 was listed in this run, by a clock set a year back.
  record.add(3, day - years(1), scope_a);
  EXPECT_TRUE(record.bound({3}));
  EXPECT_EQ(record.orders.size(), bound);
  EXPECT_TRUE(record.has(3));
  for (std::uint64_t id : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}) EXPECT_FALSE(record.has(id)) << id;
  EXPECT_TRUE(record.has(12));
  EXPECT_FALSE(record.bound({}));

  // Listed again: refreshed after a day, and at once when it lies ahead.
  EXPECT_FALSE(record.note(12, day + seconds(12) + 23h));
  EXPECT_TRUE(record.note(12, day + seconds(12) + 25h));
  record.add(13, day + days(31), scope_a);
  EXPECT_TRUE(record.note(13, day));
  EXPECT_EQ(record.orders.at(13).seen, day);
  EXPECT_FALSE(record.note(999'999'999, day));
}

}  // namespace
