// The record of a database's object: what entering a scope forgets, its
// bound, and its file form.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "exchange/exchange.hpp"
#include "support/test_support.hpp"

namespace {

using exchange::ObjectRecord;
using exchange::State;

// Sku 201 is both dirty and delivered, so a test can tell dropping the delivered stock from
// dropping the dirty mark. The scope is the one every case enters, so only the record decides what
// is forgotten.
State used_state() {
  State state;
  state.scope = "a";
  state.sales_cursor = 40;
  state.dirty_skus = {201};
  state.delivered_stock = {{201, 5}};
  return state;
}

TEST(ObjectRecord, EnteringForgetsOnlyWhatAnotherScopeMayHaveChanged) {
  struct Case {
    const char* name;
    ObjectRecord record;
    bool cursor_kept;
    bool stock_kept;
  };
  // Each row enters as "a". If "a" ran last, both are kept, even with its own number 1 behind the
  // sequence 3. If another scope ran last, the stock goes, and the cursor stays only while the
  // number noted for "a" equals the sequence: 3 of 3 keeps it, 3 of 4 does not. A scope with no
  // number loses both, even at sequence 0.
  const Case cases[] = {
      // A record lost while the state shows earlier runs: as after another
      // scope that sent.
      {"no record, a used state", {}, false, false},
      {"the same scope ran last", {"a", 3, {{"a", 1}, {"b", 3}}}, true, true},
      {"another ran, nothing sent since", {"b", 3, {{"a", 3}, {"b", 3}}}, true, false},
      {"another ran and sent", {"b", 4, {{"a", 3}, {"b", 4}}}, false, false},
      {"another ran, this one unknown", {"b", 0, {{"b", 0}}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state = used_state();
    const bool changed = exchange::forget_on_entry(c.record, "a", state);
    EXPECT_EQ(changed, !(c.cursor_kept && c.stock_kept));
    EXPECT_EQ(state.sales_cursor.has_value(), c.cursor_kept);
    EXPECT_EQ(state.delivered_stock.empty(), !c.stock_kept);
    // Dirty skus outlive every case, also those that drop the delivered stock.
    EXPECT_EQ(state.dirty_skus, (std::set<std::uint64_t>{201}));
  }
  // A first run: no record and a fresh state, nothing to forget.
  State fresh;
  EXPECT_FALSE(exchange::forget_on_entry({}, "a", fresh));
  EXPECT_EQ(fresh, State{});
}

TEST(ObjectRecord, EnteringKeepsTheRecordBoundedAndTheEnteringScope) {
  ObjectRecord record;
  // Numbers start at 1, so "old" with 0 is the lowest and the record is one over its bound.
  for (std::uint64_t n = 0; n < exchange::object_record_scopes; ++n) record.scopes["s" + std::to_string(n)] = n + 1;
  record.scopes["old"] = 0;  // looked longest ago, and entering now
  record.sales_sequence = 5'000;
  // The entering scope must get the current sequence before the trim, or "old" would itself be
  // dropped; s0 with 1 goes instead.
  exchange::enter(record, "old");
  EXPECT_EQ(record.scopes.size(), exchange::object_record_scopes);
  EXPECT_EQ(record.scopes.at("old"), 5'000u);
  EXPECT_FALSE(record.scopes.contains("s0"));
  EXPECT_EQ(record.last_scope, "old");
  exchange::enter(record, "new");
  EXPECT_EQ(record.scopes.size(), exchange::object_record_scopes);
  EXPECT_EQ(record.scopes.at("new"), 5'000u);
  EXPECT_FALSE(record.scopes.contains("s1"));
  EXPECT_TRUE(record.scopes.contains("s2"));
}

TEST(ObjectRecord, AForeignRecordOfNinetyThousandScopesIsTrimmedToTheNewest) {
  // Many scopes share a sequence: among equals the lower name goes first.
  ObjectRecord record;
  // 7919 and 5000 share no factor, so the 90000 names spread evenly, 18 to each number from 0 to
  // 4999.
  for (std::uint64_t n = 0; n < 90'000; ++n) record.scopes["s" + std::to_string(n)] = (n * 7'919) % 5'000;
  record.scopes["back"] = 0;
  record.sales_sequence = 6'000;
  std::vector<std::pair<std::uint64_t, std::string>> others;
  for (const auto& [scope, seen] : record.scopes) {
    if (scope != "back") others.emplace_back(seen, scope);
  }
  // Descending by number, then by name as text, so the lower name of equals falls behind the cut.
  std::ranges::sort(others, std::greater<>());
  std::set<std::string> newest{"back"};
  // One place fewer is filled, as "back" holds its own.
  for (std::size_t n = 0; n + 1 < exchange::object_record_scopes; ++n) newest.insert(others[n].second);

  exchange::enter(record, "back");
  std::set<std::string> kept;
  for (const auto& [scope, seen] : record.scopes) kept.insert(scope);
  EXPECT_EQ(kept, newest);
  EXPECT_EQ(record.scopes.at("back"), 6'000u);
}

TEST(ObjectRecord, FileForm) {
  testing_support::TempDir dir;
  const auto path = dir / "object-record.json";
  const ObjectRecord record{"b", 4, {{"a", 3}, {"b", 4}}};
  ASSERT_TRUE(config::save_json(path, record));
  EXPECT_EQ(testing_support::read_file(path),
            "{\n  \"last_scope\": \"b\",\n  \"sales_sequence\": 4,\n  \"scopes\": {\n    \"a\": 3,\n    \"b\": 4\n  }\n}");
  EXPECT_EQ(config::load_json<ObjectRecord>(path), record);
  // Each text has a single fault: no last_scope, a negative sequence, a scope's number given as a
  // string.
  for (const char* bad : {R"({"sales_sequence": 1, "scopes": {}})", R"({"last_scope": "a", "sales_sequence": -1, "scopes": {}})",
                          R"({"last_scope": "a", "sales_sequence": 1, "scopes": {"a": "1"}})"}) {
    SCOPED_TRACE(bad);
    testing_support::write_file(path, bad);
    EXPECT_FALSE(config::load_json<ObjectRecord>(path));
  }
}

}  // namespace
