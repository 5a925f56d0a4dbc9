/*
 * Pins the exact text that saving an exchange state writes, and checks that loading gives the same
 * state back. The fixture loads a state from an empty folder; tests change it in memory, save it
 * and compare the file with text built by hand or with a second save. One save overload takes a
 * path and a state, the other takes the whole loaded record and goes through the text kept in it.
 * The last test holds these two against each other after a chain of changes, so its steps depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "exchange/state.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;

// A fresh state of one connection, loaded from an empty data folder.
class ExchangeStateBytes : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use `loaded` without
  // checking that it holds a value.
  void SetUp() override {
    settings.source_code = "S1";
    auto fresh = exchange::load_state(dir.path(), settings);
    ASSERT_TRUE(fresh);
    loaded = std::move(*fresh);
  }

  testing_support::TempDir dir;
  config::Settings settings;
  std::optional<exchange::LoadedState> loaded;
};

TEST_F(ExchangeStateBytes, NullCursorAndEachFractionLength) {
  struct Case {
    common::SystemTime time;
    const char* text;
  };
  // 10:15:00 exactly, with no fraction; the cases below add theirs to it.
  const auto day = sys_days{2024y / 3 / 1} + 10h + 15min;
  // The fraction takes none, three, six or nine digits, the shortest of these that loses nothing:
  // 120 ms gives ".120" with its last zero kept, and one nanosecond more gives ".120000001".
  const Case cases[] = {
      {day, "2024-03-01T10:15:00Z"},
      {day + 120ms, "2024-03-01T10:15:00.120Z"},
      {day + 120'001us, "2024-03-01T10:15:00.120001Z"},
      {day + 120'000'001ns, "2024-03-01T10:15:00.120000001Z"},
  };
  for (const auto& c : cases) {
    auto& state = loaded->state;
    state.history.last_sales_check = c.time;
    // The same time goes into both history fields, so each form is checked in both places.
    state.history.last_stock_update = exchange::StockUpdate{c.time, 0};
    ASSERT_TRUE(exchange::save_state(loaded->path, state));
    EXPECT_EQ(testing_support::read_file(loaded->path),
              "{\n  \"scope\": \"" + settings.scope() +
                  "\",\n  \"sales_cursor\": null,\n  \"dirty_skus\": [],\n  \"delivered_stock\": {},\n"
                  "  \"history\": {\n    \"last_sales_check\": \"" + c.text +
                  "\",\n    \"last_stock_update\": {\n      \"time\": \"" + c.text +
                  "\",\n      \"products\": 0\n    }\n  }\n}");
    // Reads the file just saved, since folder and settings are the same; this shows that even the
    // single nanosecond survives the trip.
    auto again = exchange::load_state(dir.path(), settings);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, state);
  }
}

// Many SKUs of mixed lengths, given in a scrambled order: the file lists them
// in ascending numeric order (so "99" before "100"), each exactly once.
TEST_F(ExchangeStateBytes, ManySkusInAscendingNumericOrder) {
  auto& state = loaded->state;
  constexpr std::uint64_t count = 20'000;
  // Grows strictly with i, so index order is numeric order. The first values are 3, 10, 31, 66 and
  // 115, which sorted as text would start with 10 and 115.
  const auto sku_at = [](std::uint64_t i) { return i * i * 7 + 3; };  // 3 .. 2,799,720,010
  // Each third quantity is negative: 3 gives -3, 4 stays 4, and index 0 gives plain 0.
  const auto quantity_at = [](std::uint64_t i) {
    const auto value = static_cast<std::int32_t>(i);
    return i % 3 == 0 ? -value : value;
  };
  for (std::uint64_t step = 0; step < count; ++step) {
    // 7,919 shares no factor with 20,000, so the steps hit each index once: 0, 7919, 15838, then
    // 23757 - 20000 = 3757.
    const std::uint64_t i = (step * 7'919) % count;  // every i once, out of order
    state.delivered_stock.set(sku_at(i), quantity_at(i));
    // Marks twenty SKUs, at indexes 999, 1999 and so on up to 19999.
    if (i % 1'000 == 999) state.dirty_skus.insert(sku_at(i));
  }
  ASSERT_TRUE(exchange::save_state(loaded->path, state));

  std::string dirty;
  std::string delivered;
  // Builds the expected lists in index order. Stock SKUs are quoted because they are JSON keys,
  // while marked SKUs are bare numbers. The first marked SKU comes only at index 999, so its
  // separator depends on the list being empty, not on i.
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

// One state changed step by step and saved after each change through the same
// kept text: each save writes exactly what a save of that state alone writes,
// whether the delivered stock changed (in size, in a key or only in a value,
// through each member that changes it) or was left as it was. The stock's
// flat sorted copy, asked for after each change, holds the items of that step.
TEST_F(ExchangeStateBytes, KeptTextWritesWhatAFullSaveWrites) {
  using Change = void (*)(exchange::State&);
  using Stock = exchange::DeliveredStock;
  struct Case {
    const char* name;
    Change change;
  };
  // All cases act on one state, so each starts from what the one before left; moving or removing a
  // case changes what later ones test.
  const Case cases[] = {
      {"empty state", [](exchange::State&) {}},
      {"SKU set", [](exchange::State& s) { s.delivered_stock.set(40, 7); }},
      {"more SKUs set", [](exchange::State& s) {
         // Around the 40 already there, 5 goes in front and the others behind; the last is the
         // largest 64-bit unsigned value.
         s.delivered_stock.set(5, -1);
         s.delivered_stock.set(900, 0);
         s.delivered_stock.set(18'446'744'073'709'551'615u, 3);
       }},
      {"cursor moved", [](exchange::State& s) { s.sales_cursor = 12; }},
      {"cursor moved again", [](exchange::State& s) { s.sales_cursor = 1'234'567; }},
      {"quantity set, same length", [](exchange::State& s) { s.delivered_stock.set(40, 8); }},
      {"quantity set, longer", [](exchange::State& s) { s.delivered_stock.set(40, -2'147'483'647 - 1); }},
      {"quantity set to what it is", [](exchange::State& s) { s.delivered_stock.set(40, -2'147'483'647 - 1); }},
      {"SKU erased", [](exchange::State& s) { EXPECT_EQ(s.delivered_stock.erase(900), 1u); }},
      {"SKU erased that is not there", [](exchange::State& s) { EXPECT_EQ(s.delivered_stock.erase(901), 0u); }},
      {"SKU replaced by one of the same length and quantity", [](exchange::State& s) {
         // The new SKU has as many digits and the same quantity, so neither the item count nor the
         // text length shows the change.
         s.delivered_stock.erase(40);
         s.delivered_stock.set(41, -2'147'483'647 - 1);
       }},
      {"SKUs marked", [](exchange::State& s) { s.dirty_skus.insert({41, 5}); }},
      {"history written", [](exchange::State& s) {
         s.history.last_sales_check = std::chrono::sys_days{2024y / 3 / 1} + 10h;
         s.history.last_stock_update = exchange::StockUpdate{std::chrono::sys_days{2024y / 3 / 1}, 3};
       }},
      {"every SKU cleared", [](exchange::State& s) { s.delivered_stock.clear(); }},
      {"cleared again", [](exchange::State& s) { s.delivered_stock.clear(); }},
      {"cursor cleared", [](exchange::State& s) { s.sales_cursor.reset(); }},
      {"SKU set after the stock was empty", [](exchange::State& s) { s.delivered_stock.set(7, 1); }},
      {"stock assigned from a map of the same length", [](exchange::State& s) {
         s.delivered_stock = Stock::Map{{8, 1}};
       }},
      {"stock assigned from a list", [](exchange::State& s) { s.delivered_stock = {{8, 2}, {9, 3}}; }},
      {"stock copied from another stock", [](exchange::State& s) {
         // The stock was 8 to 2 and 9 to 3, so only the quantity of 8 differs.
         const Stock other{{8, 3}, {9, 3}};
         s.delivered_stock = other;
       }},
      {"stock moved from another stock", [](exchange::State& s) {
         Stock other{{8, 3}, {9, 4}};
         s.delivered_stock = std::move(other);
       }},
      {"whole state copied from another", [](exchange::State& s) {
         exchange::State other = s;
         other.delivered_stock.set(9, 5);
         s = other;
       }},
      {"a copy changed, the state not", [](exchange::State& s) {
         // The state must still be written with 5 for SKU 9, not the 6 given to the copy.
         exchange::State copy = s;
         copy.delivered_stock.set(9, 6);
       }},
      {"changed after its copy was taken", [](exchange::State& s) {
         // The reverse of the case before: the state goes to 7 while the copy keeps the 5 it was
         // taken with.
         const exchange::State copy = s;
         s.delivered_stock.set(9, 7);
         EXPECT_EQ(copy.delivered_stock.find(9)->second, 5);
       }},
  };
  // A folder of its own, so the comparison save never overwrites the file written through the kept
  // text.
  testing_support::TempDir full;
  const auto full_path = full / "state.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(loaded->state);
    const auto& stock = loaded->state.delivered_stock;
    // Checked before the saves, right after the change.
    EXPECT_TRUE(std::ranges::equal(stock.sorted(), stock.items(), [](const auto& flat, const auto& item) {
      return flat.first == item.first && flat.second == item.second;
    }));
    ASSERT_TRUE(exchange::save_state(*loaded));
    ASSERT_TRUE(exchange::save_state(full_path, loaded->state));
    EXPECT_EQ(testing_support::read_file(loaded->path), testing_support::read_file(full_path));
  }
  // A text kept from another state of other SKUs gives that state's text too.
  exchange::StateText kept = loaded->text;
  exchange::State other;
  other.scope = loaded->state.scope;
  other.delivered_stock = {{7, 2}};
  ASSERT_TRUE(exchange::save_state(full_path, other));
  EXPECT_EQ(kept.of(other), testing_support::read_file(full_path));
  // And a copy of the state, changed, through the text kept of the state.
  exchange::State copy = loaded->state;
  // The kept text was last used for a stock without SKU 10, so it has to take in the added item.
  copy.delivered_stock.set(10, 10);
  ASSERT_TRUE(exchange::save_state(full_path, copy));
  EXPECT_EQ(loaded->text.of(copy), testing_support::read_file(full_path));
}

}  // namespace
