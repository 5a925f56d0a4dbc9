// The stock stage end to end: the exchange run against the fake SQL Server
// (dbo.Store) and the fake service's stock store.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "exchange/exchange.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"

namespace {

using fakes::StockStore;
using testing_support::TempDir;
using Items = std::vector<std::pair<std::uint64_t, std::int32_t>>;

// Runs the exchange with the stock stage on and sales off, then compares the request bodies the
// fake service got, the state saved on disk, and the summary or error of the run. A test links
// goods to SKUs in the settings, fills the store table and runs; several then change the table or
// the state file and run again. The saved state is what one run leaves for the next, so a second
// run shows what was recorded as delivered. Bodies are compared as exact text, saved stock as a
// map.
constexpr std::int32_t object_id = 7;

// SKUs fall as good IDs rise, so an order by SKU differs from the order by good.
std::uint64_t sku_of(std::int32_t good) { return 100'000 - static_cast<std::uint64_t>(good); }

// Gives the exact text expected on the wire, so field order and item order are part of the
// comparison. A body longer than its opening bracket already holds an item and needs a comma
// first; no items give [].
std::string body_of(const Items& items) {
  std::string body = "[";
  for (const auto& [sku, quantity] : items) {
    if (body.size() > 1) body += ',';
    body += R"({"serviceWarehouseId":"9","skuId":)" + std::to_string(sku) + R"(,"stock":)" +
            std::to_string(quantity) + R"(,"updateInService":false,"withReservedStock":true})";
  }
  return body + "]";
}

// Goods `first`..`last` with the quantity `quantity(good)`, in good order.
template <class F>
Items items_of(std::int32_t first, std::int32_t last, F quantity) {
  // Both ends count: 101 to 200 gives 100 items, with SKUs falling from 99,899 to 99,800.
  Items items;
  for (std::int32_t good = first; good <= last; ++good) items.emplace_back(sku_of(good), quantity(good));
  return items;
}

// Starts each test with goods 1 to 3 linked. The fakes attach to the service and server of the
// base class, which is built before these members.
class StockUpload : public exchange_test::ExchangeTest {
 protected:
  StockUpload() {
    settings_ = connection();
    settings_.export_sales = false;
    settings_.export_stock = true;
    link_goods(3);
    tables_.edit([](auto& d) { d.objects[object_id] = {"1", false}; });
  }

  void link_goods(std::int32_t count) {
    settings_.mapping.clear();
    for (std::int32_t good = 1; good <= count; ++good) {
      settings_.mapping[good] = {50'000 + static_cast<std::uint64_t>(good), sku_of(good), {}};
    }
  }

  // dbo.Store of the object: one row per good (and a row of another object
  // that must never count).
  void set_store(const std::map<std::int32_t, std::optional<double>>& sums) {
    // Replaces the whole table, so a good missing from the map has left the store. The rows of the
    // other object would show at once if they counted: a sum of 5 would become 1,005.
    tables_.edit([&](auto& d) {
      d.store.clear();
      for (const auto& [good, sum] : sums) {
        d.store.push_back({object_id, good, sum});
        d.store.push_back({object_id + 1, good, 1'000.0});
      }
    });
  }

  common::Result<exchange::Summary> run(const std::filesystem::path& dir) {
    return exchange::run_with_limit(cabinet(), settings_, dir, keychain_, helpers_, {});
  }
  common::Result<exchange::Summary> run() { return run(data_dir()); }

  // Loads from disk at each call, so a test sees what a run saved and not what it held in memory.
  // A failed load marks the test as failed and gives an empty state, which lets the remaining
  // checks run.
  exchange::State state(const std::filesystem::path& dir) const {
    auto loaded = exchange::load_state(dir, settings_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded->state : exchange::State{};
  }
  exchange::State state() const { return state(data_dir()); }

  static std::map<std::uint64_t, std::int32_t> as_map(const Items& items) {
    return {items.begin(), items.end()};
  }

  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings settings_;
};

TEST_F(StockUpload, ChunksOf100InGoodOrderEachSavedBeforeTheNext) {
  link_goods(250);
  // Multiples of 17 get quantity 0, so the first run has to send zeros too: goods 17, 34 and so on
  // up to 238.
  auto quantity = [](std::int32_t good) { return good % 17; };
  std::map<std::int32_t, std::optional<double>> sums;
  for (std::int32_t good = 1; good <= 250; ++good) sums[good] = quantity(good);
  set_store(sums);
  // Good 17 sums to 0 from two rows: it is still sent, as it was never sent before.
  tables_.edit([](auto& d) { d.store.push_back({object_id, 17, 4.0}), d.store.push_back({object_id, 17, -4.0}); });

  std::mutex mutex;
  std::vector<std::map<std::uint64_t, std::int32_t>> saved_at_request;
  // The hook runs on the service's thread once the request is stored and before it is answered, so
  // the file read here holds what was saved before this chunk. A failed load is recorded as SKU 0
  // with -1, which equals none of the expected maps, not even the empty one.
  stock_.on_accepted([&](std::size_t, const fakes::LoggedRequest&) {
    auto loaded = exchange::load_state(data_dir(), settings_);
    std::lock_guard lock(mutex);
    saved_at_request.push_back(loaded ? loaded->state.delivered_stock.items() : std::map<std::uint64_t, std::int32_t>{{0, -1}});
  });

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->stock, 250u);
  EXPECT_FALSE(summary->paused);

  const Items first = items_of(1, 100, quantity);
  const Items second = items_of(101, 200, quantity);
  const Items third = items_of(201, 250, quantity);
  EXPECT_EQ(stock_.bodies(), (std::vector<std::string>{body_of(first), body_of(second), body_of(third)}));
  ASSERT_EQ(saved_at_request.size(), 3u);
  // The snapshots hold 0, 100 and 200 goods, so a run that stops has at most one accepted chunk to
  // repeat.
  EXPECT_TRUE(saved_at_request[0].empty());
  EXPECT_EQ(saved_at_request[1], as_map(first));
  Items two = first;
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(saved_at_request[2], as_map(two));

  Items all = items_of(1, 250, quantity);
  EXPECT_EQ(state().delivered_stock, as_map(all));
  EXPECT_EQ(stock_.stock("9"), as_map(all));
  ASSERT_TRUE(state().history.last_stock_update);
  EXPECT_EQ(state().history.last_stock_update->products, 250u);
  // A list and a set of the same size mean that no good is listed twice, though good 17 has
  // several rows.
  const auto ids = tables_.data().last_store_ids;
  EXPECT_EQ(ids.size(), 250u);
  EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()).size(), 250u);

  // Nothing changed: no request, no save.
  const auto file = testing_support::read_file(exchange::state_path(data_dir(), settings_));
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->stock, 0u);
  EXPECT_EQ(stock_.bodies().size(), 3u);
  EXPECT_EQ(testing_support::read_file(exchange::state_path(data_dir(), settings_)), file);
}

TEST_F(StockUpload, RejectedItemsAreSentAgainAndStopTheStage) {
  link_goods(120);
  std::map<std::int32_t, std::optional<double>> sums;
  for (std::int32_t good = 1; good <= 120; ++good) sums[good] = 3;
  set_store(sums);
  stock_.item_fault(sku_of(10), StockStore::ItemFault::reject);
  stock_.item_fault(sku_of(60), StockStore::ItemFault::reject);

  auto summary = run();
  // The run fails although 98 items went through: the accepted part is saved, and the stage still
  // stops with an error.
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Tarvik отклонил часть изменений остатков");
  EXPECT_EQ(stock_.bodies().size(), 1u);  // the second chunk waits
  auto accepted = items_of(1, 100, [](auto) { return 3; });
  std::erase_if(accepted, [](const auto& item) { return item.first == sku_of(10) || item.first == sku_of(60); });
  ASSERT_EQ(accepted.size(), 98u);
  EXPECT_EQ(state().delivered_stock, as_map(accepted));
  ASSERT_TRUE(state().history.last_stock_update);
  EXPECT_EQ(state().history.last_stock_update->products, 98u);

  // The next run: the two rejected, the 20 never sent and one new change.
  stock_.clear_faults();
  sums[30] = 8;
  set_store(sums);
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->stock, 23u);
  // Retried goods keep their place in good order: the changed good 30 goes between 10 and 60,
  // instead of the retries going first as a group. The 2 + 1 + 20 = 23 items fit in one chunk.
  Items expected = {{sku_of(10), 3}, {sku_of(30), 8}, {sku_of(60), 3}};
  const auto rest = items_of(101, 120, [](auto) { return 3; });
  expected.insert(expected.end(), rest.begin(), rest.end());
  ASSERT_EQ(stock_.bodies().size(), 2u);
  EXPECT_EQ(stock_.bodies()[1], body_of(expected));
  // The count belongs to the last update alone; it is not added to the 98 of the run before.
  EXPECT_EQ(state().history.last_stock_update->products, 23u);
  EXPECT_EQ(state().delivered_stock.size(), 120u);
}

TEST_F(StockUpload, AFaultyAnswerKeepsEarlierChunksOnly) {
  link_goods(250);
  std::map<std::int32_t, std::optional<double>> sums;
  for (std::int32_t good = 1; good <= 250; ++good) sums[good] = 1;
  set_store(sums);
  // Good 150 lies in the second chunk, goods 101 to 200, so the first chunk is saved by the time
  // the fault shows.
  const std::uint64_t in_second = sku_of(150);

  // A case sets either a fault, which spoils the result of one item, or an answer, which replaces
  // the whole response to the second request.
  struct Case {
    const char* name;
    std::optional<StockStore::ItemFault> fault;
    std::optional<fakes::ScriptedAnswer> answer;
    const char* message;
  };
  fakes::ScriptedAnswer oversized;
  // Blanks between brackets are a valid empty JSON array, so the length alone has to cause the
  // error. With 16,777,215 blanks and two brackets the body is one byte longer than 16 MiB.
  oversized.body = "[" + std::string(16'777'215, ' ') + "]";
  ASSERT_EQ(oversized.body.size(), 16'777'217u);
  fakes::ScriptedAnswer cut;
  cut.body = body_of({{in_second, 1}});
  cut.cut_after = 10;
  const Case cases[] = {
      {"item left out", StockStore::ItemFault::leave_out, {}, "Tarvik вернул неполный результат обновления остатков"},
      {"item repeated", StockStore::ItemFault::repeat, {}, "Tarvik вернул повторяющийся результат обновления"},
      {"other warehouse", StockStore::ItemFault::other_warehouse, {}, "Tarvik вернул ответ другого склада"},
      {"warehouse as number", StockStore::ItemFault::warehouse_as_number, {}, "Неожиданный формат ответа Tarvik"},
      {"HTTP 503", {}, fakes::ScriptedAnswer::json(503, {{"error", "busy"}}), "API Tarvik: HTTP 503"},
      {"over the limit", {}, oversized, "Ответ Tarvik превысил лимит"},
      {"cut short", {}, cut, "Нет полного ответа Tarvik"},
      {"no SKU", {}, fakes::ScriptedAnswer{.body = R"([{"serviceWarehouseId":"9","success":true}])"},
       "В результате Tarvik нет идентификатора SKU"},
      {"not an array", {}, fakes::ScriptedAnswer{.body = R"({"rows":[]})"}, "Неожиданный формат ответа Tarvik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and a reset fake make each case start with nothing delivered; with the old
    // state the first chunk would not be sent again.
    TempDir dir;
    stock_.reset();
    if (c.fault) stock_.item_fault(in_second, *c.fault);
    if (c.answer) stock_.answer_request(1, *c.answer);
    auto summary = run(dir.path());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
    // Two bodies mean that the failed chunk was not repeated within the run and the third one was
    // not sent.
    EXPECT_EQ(stock_.bodies().size(), 2u);
    // After a plain rejection the other items of the chunk are saved. A faulty answer instead
    // leaves its whole chunk out of the state, so goods 101 to 200 are all missing here.
    EXPECT_EQ(state(dir.path()).delivered_stock, as_map(items_of(1, 100, [](auto) { return 1; })));
    ASSERT_TRUE(state(dir.path()).history.last_stock_update);
    EXPECT_EQ(state(dir.path()).history.last_stock_update->products, 100u);
  }
}

TEST_F(StockUpload, StoreSumsMustBeWholeQuantitiesUpTo10000) {
  const char* unsupported = "Поддерживаются целые складские количества до 10 000";
  const char* column = "Поле Quantity в базе Ambrova не заполнено или несовместимо";
  struct Case {
    std::vector<std::optional<double>> rows;  // of good 1
    std::optional<std::int32_t> sent;
    const char* message;
    fakes::TdsType type = fakes::TdsType::Float;
  };
  // The sum of a good's rows is judged: 2 - 5 = -3 is sent as 0. A sum 0.000004 away from a whole
  // number is rounded, as 7.000004 to 7, but 10,000.000004 is refused, so the limit applies before
  // rounding. -2.5 is refused and not raised to 0, so a negative sum must be whole as well.
  const Case cases[] = {
      {{2.0, -5.0}, 0, nullptr},
      {{9'999.999996}, 10'000, nullptr},
      {{10'000.0}, 10'000, nullptr},
      {{7.000004}, 7, nullptr},
      {{10'000.000004}, {}, unsupported},
      {{2.5}, {}, unsupported},
      {{-2.5}, {}, unsupported},
      {{std::numeric_limits<double>::quiet_NaN()}, {}, unsupported},
      {{std::numeric_limits<double>::infinity()}, {}, unsupported},
      {{std::nullopt}, {}, column},
      {{5.0}, {}, column, fakes::TdsType::Decimal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rows.front()) + (c.message ? c.message : ""));
    TempDir dir;
    stock_.reset();
    tables_.edit([&](auto& d) {
      d.quantity_type = c.type;
      d.store.clear();
      for (const auto& row : c.rows) d.store.push_back({object_id, 1, row});
    });
    auto summary = run(dir.path());
    // Tests whether a value is present, so an expected quantity of 0 takes this branch too.
    if (c.sent) {
      ASSERT_TRUE(summary) << summary.error().message;
      EXPECT_EQ(stock_.bodies(), std::vector<std::string>{body_of({{sku_of(1), *c.sent}})});
    } else {
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error().message, c.message);
      EXPECT_TRUE(stock_.bodies().empty());
      // A refused quantity ends the run before the first request and before a state file is
      // created.
      EXPECT_FALSE(std::filesystem::exists(exchange::state_path(dir.path(), settings_)));
    }
  }
}

TEST_F(StockUpload, ASoldGoodIsSentOnceEvenWhenUnchanged) {
  set_store({{1, 5.0}, {2, 6.0}});
  exchange::State seeded;
  seeded.scope = settings_.scope();
  // The seeded stock equals the store, so comparing quantities alone would send nothing; the dirty
  // mark on good 2 is the sole reason for a request.
  seeded.delivered_stock = {{sku_of(1), 5}, {sku_of(2), 6}};
  seeded.dirty_skus = {sku_of(2)};
  ASSERT_TRUE(exchange::save_state(exchange::state_path(data_dir(), settings_), seeded));
  // The records of the run that left it: this scope ran last.
  ASSERT_TRUE(config::save_json(exchange::object_record_path(data_dir(), settings_),
                                exchange::ObjectRecord{seeded.scope, 0, {{seeded.scope, 0}}}));
  ASSERT_TRUE(config::save_json(exchange::warehouse_record_path(data_dir(), settings_),
                                exchange::WarehouseRecord{seeded.scope}));

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->stock, 1u);
  EXPECT_EQ(stock_.bodies(), std::vector<std::string>{body_of({{sku_of(2), 6}})});
  // The mark goes once the quantity is accepted; if it stayed, the next run would send good 2
  // again.
  EXPECT_TRUE(state().dirty_skus.empty());

  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(stock_.bodies().size(), 1u);
}

TEST_F(StockUpload, AGoodThatLeftTheStoreIsSentAsZero) {
  // Good 3 was never in the store and is never sent.
  set_store({{1, 4.0}, {2, 2.0}});
  ASSERT_TRUE(run());
  EXPECT_EQ(stock_.bodies(), std::vector<std::string>{body_of({{sku_of(1), 4}, {sku_of(2), 2}})});

  set_store({{2, 2.0}});
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  ASSERT_EQ(stock_.bodies().size(), 2u);
  // Good 1 is missing from the table but has a delivered quantity of 4, so it is due again, as 0.
  EXPECT_EQ(stock_.bodies()[1], body_of({{sku_of(1), 0}}));
  EXPECT_EQ(stock_.stock("9", sku_of(1)), 0);
  // The 0 is kept as a delivered quantity, so the next run finds no difference and sends nothing.
  EXPECT_EQ(state().delivered_stock, (std::map<std::uint64_t, std::int32_t>{{sku_of(1), 0}, {sku_of(2), 2}}));

  ASSERT_TRUE(run());
  EXPECT_EQ(stock_.bodies().size(), 2u);
}

TEST_F(StockUpload, ARunCutByItsLimitKeepsTheChunksSaved) {
  link_goods(250);
  std::map<std::int32_t, std::optional<double>> sums;
  for (std::int32_t good = 1; good <= 250; ++good) sums[good] = 2;
  set_store(sums);
  stock_.answer_request(1, fakes::ScriptedAnswer{.hang = true});
  // Three seconds must be enough for the first chunk to be answered and saved, as the checks below
  // count on it. The second request gets no answer, so the limit is what ends the run.
  auto summary = exchange::run_with_limit(cabinet(), settings_, data_dir(), keychain_, helpers_, {},
                                          std::chrono::milliseconds(3'000));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Цикл обмена превысил лимит времени");
  EXPECT_EQ(stock_.bodies().size(), 2u);
  EXPECT_EQ(state().delivered_stock, as_map(items_of(1, 100, [](auto) { return 2; })));
}

// Runs that keep one state cache, as the worker does, see each change of the
// state file: the saves of the run before, and any other writer's.
TEST_F(StockUpload, AKeptStateFollowsTheRunsOwnSaves) {
  exchange::StateCache states;
  const auto run_kept = [&] {
    return exchange::run_with_limit(cabinet(), settings_, data_dir(), keychain_, helpers_, states, {});
  };
  set_store({{1, 4.0}, {2, 2.0}, {3, 1.0}});
  ASSERT_TRUE(run_kept());
  ASSERT_TRUE(run_kept());  // the file as the first run saved it is kept now
  EXPECT_EQ(stock_.bodies().size(), 1u);
  set_store({{1, 4.0}, {2, 5.0}, {3, 1.0}});
  ASSERT_TRUE(run_kept());
  // A kept state that missed the save of the run before would still hold 2 for good 2 and send the
  // 5 again as a third body.
  ASSERT_TRUE(run_kept());
  EXPECT_EQ(stock_.bodies(), (std::vector<std::string>{
                                 body_of({{sku_of(1), 4}, {sku_of(2), 2}, {sku_of(3), 1}}),
                                 body_of({{sku_of(2), 5}})}));
}

TEST_F(StockUpload, AKeptStateIsReadAgainWhenAnotherWriterChangedTheFile) {
  // Changes the first match. A missing text fails the test here, so a case cannot pass with a file
  // that was left as it was.
  const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  const std::string second = "\"" + std::to_string(sku_of(2)) + "\": 2";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> change;
    std::string sent;  // the one body sent after the change, or the run's message
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"replaced by a file of the same size",
       [&](const std::filesystem::path& file) {
         // Writing 7 for 2 keeps the file size, and the rename puts a different file at the same
         // path, so a size check alone would miss the change. The state then claims 7 delivered
         // while the store has 2, which makes good 2 due again.
         std::string text = testing_support::read_file(file);
         replace(text, second, "\"" + std::to_string(sku_of(2)) + "\": 7");
         testing_support::write_file(file.string() + ".new", text);
         std::filesystem::rename(file.string() + ".new", file);
       },
       body_of({{sku_of(2), 2}})},
      {"written in place without one SKU",
       [&](const std::filesystem::path& file) {
         std::string text = testing_support::read_file(file);
         // SKUs are written in rising order: 99,997, 99,998, 99,999. Good 2 is the middle one, so
         // its line ends with a comma and the rest stays valid JSON without it.
         replace(text, "\n    " + second + ",", "");
         testing_support::write_file(file, text);
       },
       body_of({{sku_of(2), 2}})},
      {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); },
       body_of({{sku_of(1), 4}, {sku_of(2), 2}, {sku_of(3), 1}})},
      {"taken by another connection",
       [&](const std::filesystem::path& file) {
         std::string text = testing_support::read_file(file);
         // The scope in the file no longer matches the settings, so the load is refused; for this
         // case the expected text is the error, not a body.
         replace(text, settings_.scope(), "another");
         testing_support::write_file(file, text);
       },
       "Состояние относится к другому подключению", true},
  };
  set_store({{1, 4.0}, {2, 2.0}, {3, 1.0}});
  for (const auto& c : cases) {
    TempDir dir;
    exchange::StateCache states;
    const auto run_kept = [&] {
      return exchange::run_with_limit(cabinet(), settings_, dir.path(), keychain_, helpers_, states, {});
    };
    stock_.reset();
    ASSERT_TRUE(run_kept()) << c.name;
    ASSERT_TRUE(run_kept()) << c.name;  // kept from here on
    ASSERT_EQ(stock_.bodies().size(), 1u) << c.name;
    c.change(exchange::state_path(dir.path(), settings_));
    auto summary = run_kept();
    if (c.fails) {
      ASSERT_FALSE(summary) << c.name;
      EXPECT_EQ(summary.error().message, c.sent) << c.name;
      // A refused state stops the run before it sends; starting from an empty state would send the
      // three goods again.
      EXPECT_EQ(stock_.bodies().size(), 1u) << c.name;
    } else {
      ASSERT_TRUE(summary) << c.name << ": " << summary.error().message;
      ASSERT_EQ(stock_.bodies().size(), 2u) << c.name;
      EXPECT_EQ(stock_.bodies()[1], c.sent) << c.name;
    }
  }
}

}  // namespace
