/*
 * Runs the sales stage against a fake SQL Server and a fake service and checks both the requests
 * sent and the state file left behind. The first run stores an anchor, the highest row id of the
 * object's sales; later runs read the rows above that cursor in batches. For each sale the stage
 * marks the sold SKUs, looks for an order with the sale's external id, then creates that order or
 * verifies the one found, and moves the cursor past the sale. A failure leaves the cursor before
 * the sale, so the next run meets it again and the lookup keeps it from being created twice. Tests
 * that go through a table of cases build a fresh world for each row.
 */
#include <gtest/gtest.h>

#include "support/sales_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using exchange_test::at;
using exchange_test::SalesWorld;
using fakes::SaleItem;

class SalesTransfer : public exchange_test::SalesExchange {};

// The external id ends with the object and the document number of the sale, 7 and 1503. The text
// is compared with the raw target, so the order of the parameters matters too.
const std::string find_1503 =
    "/sb07/api/order/find?type=RETAIL&service=OTHER&externalOrderId=AW-SHOP1-7-1503"
    "&organizationId=5&page=1&limit=10";

TEST_F(SalesTransfer, FirstRunStoresOnlyTheAnchor) {
  tables_.add_sale(7, 1500, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
  // Row ids count single lines, not sales: this sale takes ids 2 and 3, and the other object's row
  // below takes the next. A cursor of 3 therefore shows that the anchor is the highest id of
  // object 7 alone.
  tables_.add_sale(7, 1501, at(2024, 3, 1, 9, 5), {{2, 1, 10}, {3, 1, 10}});
  tables_.add_operation({.object = 8, .acct = 9});  // another object's sale
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(*summary, exchange::Summary{});
  EXPECT_EQ(statements(), (std::vector<std::string>{fakes::object_statement(), fakes::sales_anchor_statement()}));
  EXPECT_TRUE(order_requests().empty());
  const auto saved = state();
  EXPECT_EQ(saved.sales_cursor, 3);
  EXPECT_TRUE(saved.dirty_skus.empty());
  ASSERT_TRUE(saved.history.last_sales_check);
  // The parameters are built as TdsParam just to get a value of the same type to compare with.
  EXPECT_EQ(server_->calls()[1].params[0].value, (fakes::TdsParam{"@P1", 7}.value));
  EXPECT_EQ(server_->calls()[1].params[1].value, (fakes::TdsParam{"@P2", 2}.value));

  // Nothing new: one batch, nothing sent, the check time moves on.
  auto second = run();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(statements().back(), fakes::sale_batch_statement());
  // Two statements from each run: the object check, followed by the anchor in the first run and by
  // a batch in the second.
  EXPECT_EQ(statements().size(), 4u);
  EXPECT_TRUE(order_requests().empty());
  EXPECT_GE(*state().history.last_sales_check, *saved.history.last_sales_check);
}

TEST_F(SalesTransfer, EmptyDatabaseAnchorsAtZeroAndSendsFromTheFirstId) {
  anchor();
  // Zero is a stored anchor and differs from having none. If the next run took it for a missing
  // one, it would anchor again at id 1 and the first sale would be lost.
  EXPECT_EQ(state().sales_cursor, 0);
  const auto last = tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
  EXPECT_EQ(last, 1);
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->sales, 1u);
  EXPECT_EQ(state().sales_cursor, 1);
  EXPECT_EQ(store_.with_external_id("AW-SHOP1-7-1").size(), 1u);
}

TEST_F(SalesTransfer, CreatesAndVerifiesEachSaleWithTheExactBody) {
  tables_.add_sale(7, 1400, at(2024, 2, 1, 9, 0), {{1, 1, 10}});
  anchor();
  // The prices show the rounding to two decimals, with a half going up: 99.995 becomes 100.0 and
  // 0.125 becomes 0.13. The last line has a discount of 10 percent: 199.99 less a tenth is
  // 179.991, sent as 179.99.
  const auto first = tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15),
                                      {{1, 2, 99.995}, {2, 1, 0.125}, {3, 1, 199.99, 10.0}});
  const auto second = tables_.add_sale(7, 1504, at(2024, 3, 1, 10, 20), {{2, 3, 50}});
  // When the second order is stored, the first sale is behind the cursor and
  // the second sale's SKU is already marked.
  std::vector<exchange::State> at_store;
  // The state file is read in the middle of the run, each time an order is stored, which shows
  // what would remain on disk if the run broke off there.
  store_.on_stored([&](const Value&) { at_store.push_back(state()); });

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->sales, 2u);
  EXPECT_FALSE(summary->carried_over);
  // Each sale is looked up and created before the next one is begun; the lookups are not gathered
  // in front.
  EXPECT_EQ(order_requests(), (std::vector<std::string>{"GET find", "POST ", "GET find", "POST "}));
  const auto finds = service_.requests("GET", "/sb07/api/order/find");
  ASSERT_EQ(finds.size(), 2u);
  EXPECT_EQ(finds[0].target, find_1503);
  const auto posts = service_.requests("POST", "/sb07/api/order/");
  ASSERT_EQ(posts.size(), 2u);
  // Compared as text, so the order of the keys and the form of the numbers count as well. The
  // sale's local time is sent unchanged with the configured offset behind it.
  EXPECT_EQ(posts[0].body,
            R"({"createdDate":"2024-03-01T10:15:00+03:00","externalOrderId":"AW-SHOP1-7-1503",)"
            R"("organizationId":5,"products":[{"price":100.0,"productId":101,"quantity":2},)"
            R"({"price":0.13,"productId":102,"quantity":1},{"price":179.99,"productId":103,"quantity":1}],)"
            R"("status":"FINISHED","type":"RETAIL","warehouseId":9})");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  EXPECT_EQ(posts[0].header("authorization"), "JWT access-1");

  ASSERT_EQ(at_store.size(), 2u);
  // The cursor is still at the anchor, row 1, while the SKUs of the three products are already
  // saved. The mark comes before the order, so a crash between them can't lose the need to refresh
  // their stock.
  EXPECT_EQ(at_store[0].sales_cursor, 1);
  EXPECT_EQ(at_store[0].dirty_skus, (std::set<std::uint64_t>{201, 202, 203}));
  EXPECT_EQ(at_store[1].sales_cursor, first);
  const auto saved = state();
  EXPECT_EQ(saved.sales_cursor, second);
  EXPECT_EQ(saved.dirty_skus, (std::set<std::uint64_t>{201, 202, 203}));
  EXPECT_EQ(store_.orders().size(), 2u);

  // Another offset, and a fraction of a second.
  auto west = connection();
  // An offset of -90 minutes must come out as -01:30, with the sign applied to hours and minutes
  // together.
  west.sql_utc_offset_minutes = -90;
  tables_.add_sale(7, 1505, at(2024, 3, 1, 10, 15, 0, 500'000'000), {{1, 1, 5}});
  ASSERT_TRUE(run(west));
  EXPECT_EQ(common::json::parse_strict(service_.requests("POST", "/sb07/api/order/").back().body)
                ->at("createdDate"),
            "2024-03-01T10:15:00.500-01:30");
}

// An order that fits a sale of two pieces of good 1 at 10. A case passes `change` to spoil one
// field; without it the order passes the verification.
Value stored_1503(std::function<void(Value&)> change = {}) {
  Value order = {{"externalOrderId", "AW-SHOP1-7-1503"}, {"type", "RETAIL"}, {"status", "FINISHED"},
                 {"service", "OTHER"}, {"organizationId", 5}, {"warehouseId", 9},
                 {"products", Value::array({{{"productId", 101}, {"quantity", 2}, {"price", 10.0}}})}};
  if (change) change(order);
  return order;
}

TEST_F(SalesTransfer, OnlySaleDatesOfTheYears1678To2262AreSent) {
  struct Case {
    fakes::TdsDate date;
    const char* created;  // null: refused, nothing sent
  };
  // The bounds are whole years: the last instant of 1677 is refused and the first of 1678 is sent,
  // the last instant of 2262 is sent and the first of 2263 is refused. The fraction 999'999'900
  // must come out with all nine digits.
  const Case cases[] = {
      {at(1, 1, 1, 0, 0), nullptr},
      {at(1677, 6, 1, 12, 0), nullptr},
      {at(1677, 12, 31, 23, 59, 59, 999'999'900), nullptr},
      {at(1678, 1, 1, 0, 0), "1678-01-01T00:00:00+03:00"},
      {at(2262, 6, 1, 12, 0), "2262-06-01T12:00:00+03:00"},
      {at(2262, 12, 31, 23, 59, 59, 999'999'900), "2262-12-31T23:59:59.999999900+03:00"},
      {at(2263, 1, 1, 0, 0), nullptr},
      {at(3024, 5, 17, 10, 15), nullptr},
      {at(9999, 12, 31, 23, 59, 59, 999'999'900), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date.year);
    SalesWorld t;
    t.tables_.add_sale(7, 1400, at(2024, 2, 1, 9, 0), {{1, 1, 10}});
    t.anchor();
    // A fatal assertion in a helper leaves only that helper, so the loop has to check for it and
    // stop by itself.
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = t.state();
    const auto sale = t.tables_.add_sale(7, 1503, c.date, {{1, 2, 10}});
    auto result = t.run();
    const auto posts = t.service_.requests("POST", "/sb07/api/order/");
    if (c.created == nullptr) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "Не удалось преобразовать дату продажи Ambrova");
      EXPECT_TRUE(posts.empty());
      EXPECT_EQ(t.order_requests(), (std::vector<std::string>{"GET find"}));
      // The refused sale stays in front of the cursor and is met again by the next run.
      EXPECT_EQ(t.state().sales_cursor, before.sales_cursor);
      // The lookup comes before the date: an order stored for the sale earlier
      // is still found and verified, so the sale does not stop the stage forever.
      t.store_.add(stored_1503());
      auto again = t.run();
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(again->sales, 1u);
      EXPECT_TRUE(t.service_.requests("POST", "/sb07/api/order/").empty());
      EXPECT_EQ(t.state().sales_cursor, sale);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(common::json::parse_strict(posts[0].body)->at("createdDate"), c.created);
      EXPECT_EQ(t.state().sales_cursor, sale);
    }
  }
}

TEST_F(SalesTransfer, AFoundOrderIsReadAndVerifiedNotCreatedAgain) {
  anchor();
  // Two rows of one piece each against a stored line of two pieces: rows with the same good and
  // price have to be added up before the comparison, or the order would seem to differ.
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}, {1, 1, 10}});
  // An order that the lookup must not return. Taken for a match, it would fail the verification.
  store_.add({{"externalOrderId", "AW-SHOP1-7-1502"}});  // another sale's order
  const auto id = store_.add({{"externalOrderId", "AW-SHOP1-7-1503"}, {"type", "RETAIL"},
                              {"status", "FINISHED"}, {"service", "OTHER"}, {"organizationId", 5},
                              {"warehouseId", 9},
                              {"products", Value::array({{{"productId", 101}, {"quantity", 2}, {"price", 10}}})}});
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->sales, 1u);
  // The order found is read by its id and checked, and no POST follows.
  EXPECT_EQ(order_requests(), (std::vector<std::string>{"GET find", "GET " + std::to_string(id)}));
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
  EXPECT_EQ(store_.orders().size(), 2u);
}

// Whatever stops a sale, the run must return the case's message, keep the cursor and the check
// time, and neither send the sale behind it nor upload stock.
TEST_F(SalesTransfer, FailuresKeepTheCursor) {
  using Fault = fakes::OrderStore::PostFault;
  const char* unsupported = "Поддерживаются рублёвые продажи с целым количеством и процентной скидкой";
  struct Case {
    const char* name;
    std::function<void(SalesWorld&)> arrange;
    std::string message;
    std::size_t orders_after;  // orders in the store after the run
  };
  // orders_after tells a refused creation from one that took place: a refused POST leaves 0
  // orders, while an order stored but answered with other contents leaves 1, although both runs
  // fail.
  const std::vector<Case> cases = {
      {"unlinked good",
       [](auto& t) { t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}, {42, 1, 10}}); },
       "Розничный документ №1503: Сопоставьте товар Ambrova ID 42", 0},
      {"another currency",
       [](auto& t) { t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{.good = 1, .quantity = 2, .price = 10, .currency = 2}}); },
       std::string("Розничный документ №1503: ") + unsupported, 0},
      {"quantity 2.5",
       [](auto& t) { t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2.5, 10}}); },
       std::string("Розничный документ №1503: ") + unsupported, 0},
      {"one number on two dates",
       [](auto& t) {
         // Two documents with one number would get the same external id, so the second would be
         // taken for the first. The stage refuses both before any order is created.
         t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
         t.tables_.add_sale(7, 1503, at(2024, 3, 2, 10, 15), {{1, 1, 10}});
       },
       "Номер продажи повторяется в разных документах или датах Ambrova", 0},
      {"document number 0",
       [](auto& t) { t.tables_.add_sale(7, 0, at(2024, 3, 1, 10, 15), {{1, 2, 10}}); },
       "Номер продажи повторяется в разных документах или датах Ambrova", 0},
      {"two orders with the external id",
       [](auto& t) {
         t.store_.add(stored_1503());
         t.store_.add(stored_1503());
       },
       "В Tarvik обнаружены дубли розничного заказа", 2},
      {"found order of another composition",
       [](auto& t) { t.store_.add(stored_1503([](Value& o) { o["products"][0]["quantity"] = 3; })); },
       "Состав заказа с таким номером в Tarvik отличается", 1},
      {"found order not finished",
       [](auto& t) { t.store_.add(stored_1503([](Value& o) { o["status"] = "NEW"; })); },
       "Tarvik не подтвердил ожидаемый розничный заказ", 1},
      {"found order without a price",
       [](auto& t) { t.store_.add(stored_1503([](Value& o) { o["products"][0].erase("price"); })); },
       "В сохранённом заказе Tarvik отсутствует цена", 1},
      {"created order answered changed",
       [](auto& t) { t.store_.fault_next_post(Fault::store_then_changed); },
       "Состав заказа с таким номером в Tarvik отличается", 1},
      {"order creation refused",
       [](auto& t) { t.store_.fault_next_post(Fault::refuse); }, "API Tarvik: HTTP 500", 0},
      {"lookup refused",
       [](auto& t) { t.service_.script("GET", "/sb07/api/order/find", fakes::ScriptedAnswer{.status = 503}); },
       "API Tarvik: HTTP 503", 0},
      {"lookup answer without rows",
       [](auto& t) {
         t.service_.script("GET", "/sb07/api/order/find", fakes::ScriptedAnswer::json(200, {{"total", 0}}));
       },
       "Неожиданный формат ответа Tarvik", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SalesWorld t;
    t.tables_.add_sale(7, 1400, at(2024, 2, 1, 9, 0), {{1, 1, 10}});
    t.anchor();
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = t.state();
    // Sales whose ordinary lines would pass, so only the case's fault stops them.
    c.arrange(t);
    // The cases that spoil only the store or the service have added no sale, so the highest id
    // still equals the cursor. They get an ordinary sale 1503 here, the one that stored_1503()
    // fits.
    if (t.tables_.highest_id() == before.sales_cursor) {
      t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}});
    }
    // A valid sale behind the faulty one. Sending it would push the cursor past a sale that was
    // not handled.
    t.tables_.add_sale(7, 1504, at(2024, 3, 1, 10, 20), {{2, 1, 10}});
    auto settings = t.connection();
    settings.export_stock = true;  // waits after a sales failure
    auto result = t.run(settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(t.state().sales_cursor, before.sales_cursor);
    EXPECT_EQ(t.store_.orders().size(), c.orders_after);
    EXPECT_TRUE(t.store_.with_external_id("AW-SHOP1-7-1504").empty());
    EXPECT_TRUE(t.service_.requests("PUT", "/sb07/api/wms/stock").empty());
    // The time of the last check moves only with a run that got through, so a failure must not
    // look like a completed check.
    EXPECT_EQ(t.state().history.last_sales_check, before.history.last_sales_check);
  }
}

// A sale whose SKUs are marked already leaves the state file untouched
// before its lookup; one with a newly sold SKU saves the mark first.
TEST_F(SalesTransfer, TheMarkOfSoldSkusIsSavedOnlyWhenItAddsOne) {
  tables_.add_sale(7, 1400, at(2024, 2, 1, 9, 0), {{1, 1, 10}});
  anchor();
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}});
  // The single scripted answer holds until it is cleared, so both runs below stop at the lookup.
  service_.script("GET", "/sb07/api/order/find", fakes::ScriptedAnswer{.status = 503});
  const auto file = exchange::state_path(data_dir(), connection());
  ASSERT_FALSE(run());
  // The lookup failed, and the SKU is saved all the same: the mark is made before the first
  // request for the sale.
  EXPECT_EQ(state().dirty_skus, (std::set<std::uint64_t>{201}));
  const auto marked = platform::file_identity(file);
  ASSERT_TRUE(marked);
  // SKU 201 is in the state already, so this run has nothing to add. The identity of the file is
  // compared, not its contents.
  ASSERT_FALSE(run());  // the same sale stops at its lookup again
  EXPECT_EQ(platform::file_identity(file), marked);

  tables_.add_sale(7, 1504, at(2024, 3, 1, 10, 20), {{2, 1, 10}});
  service_.clear_script("GET", "/sb07/api/order/find");
  // The answers are used in turn: the first lookup finds no order, so 1503 is created, and the
  // second one fails for 1504.
  service_.script("GET", "/sb07/api/order/find",
                  {fakes::ScriptedAnswer::json(200, {{"total", 0}, {"rows", Value::array()}}),
                   fakes::ScriptedAnswer{.status = 503}});
  ASSERT_FALSE(run());  // 1503 goes through, 1504 is marked and stops at its lookup
  EXPECT_EQ(state().dirty_skus, (std::set<std::uint64_t>{201, 202}));
  EXPECT_EQ(store_.with_external_id("AW-SHOP1-7-1503").size(), 1u);
}

TEST_F(SalesTransfer, AnOrderStoredWithAChangedAnswerIsFoundAndVerifiedNextTime) {
  anchor();
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 2, 10}});
  // The order is stored, but the answer to the POST does not match the sale, so the first run
  // fails and the cursor stays.
  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_changed);
  ASSERT_FALSE(run());
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  // The order found is counted as a handled sale, just like one that was created, and the store
  // still holds a single order for it.
  EXPECT_EQ(summary->sales, 1u);
  EXPECT_EQ(store_.with_external_id("AW-SHOP1-7-1503").size(), 1u);
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
}

TEST_F(SalesTransfer, TenBatchesThenCarriedOver) {
  anchor();
  const auto checked = state().history.last_sales_check;
  // Each sale has one row, so row ids and sale numbers run alike from 1 to 1050 and the cursor can
  // be read as a number of sales.
  for (int acct = 1; acct <= 1050; ++acct) tables_.add_sale(7, acct, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
  auto settings = connection();
  settings.export_stock = true;
  auto summary = run(settings);
  ASSERT_TRUE(summary) << summary.error().message;
  // A run takes at most 10 batches, here of 100 sales each. Stopping there is a success with
  // carried_over set, and the remaining 50 sales wait for the next run.
  EXPECT_EQ(summary->sales, 1000u);
  EXPECT_TRUE(summary->carried_over);
  EXPECT_FALSE(summary->paused);
  const auto sent = statements();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), fakes::sale_batch_statement()), 10);
  EXPECT_EQ(sent.size(), 2u + 1u + 10u);  // the anchor run, then the object check and 10 batches
  // Stock waits until the sales have caught up, since figures sent now would stand beside sales
  // not yet transferred.
  EXPECT_TRUE(service_.requests("PUT", "/sb07/api/wms/stock").empty());
  EXPECT_EQ(state().sales_cursor, 1000);
  // The check time stays as it was while sales remain; it moves below, when the second run has
  // handled the last 50.
  EXPECT_EQ(state().history.last_sales_check, checked);
  EXPECT_EQ(store_.orders().size(), 1000u);

  auto rest = run();
  ASSERT_TRUE(rest) << rest.error().message;
  EXPECT_EQ(rest->sales, 50u);
  EXPECT_FALSE(rest->carried_over);
  EXPECT_EQ(state().sales_cursor, 1050);
  EXPECT_NE(state().history.last_sales_check, checked);
  EXPECT_EQ(store_.orders().size(), 1050u);
}

TEST_F(SalesTransfer, ABatchOf25000RowsPasses) {
  anchor();
  const std::vector<SaleItem> lines(250, SaleItem{1, 1, 10});
  // 100 sales of 250 rows make 25,000 rows in one batch, which is exactly the most that is
  // allowed. The cursor ends at the id of the last row, not at a number of sales.
  for (int acct = 1; acct <= 100; ++acct) tables_.add_sale(7, acct, at(2024, 3, 1, 10, 15), lines);
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->sales, 100u);
  EXPECT_EQ(state().sales_cursor, 25'000);
}

TEST_F(SalesTransfer, ABatchOf25001RowsFailsWithNothingHandled) {
  anchor();
  const std::vector<SaleItem> lines(250, SaleItem{1, 1, 10});
  for (int acct = 1; acct <= 100; ++acct) {
    // One more row in the last sale gives 99 × 250 + 251 = 25,001.
    tables_.add_sale(7, acct, at(2024, 3, 1, 10, 15), acct == 100 ? std::vector<SaleItem>(251, {1, 1, 10}) : lines);
  }
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Слишком много строк в пакете продаж Ambrova");
  // The batch is refused as a whole before its first sale is looked at: no lookup, no mark and no
  // step of the cursor, although the first 99 sales lie within the limit.
  EXPECT_TRUE(order_requests().empty());
  EXPECT_EQ(state().sales_cursor, 0);
  EXPECT_TRUE(state().dirty_skus.empty());
}

}  // namespace
