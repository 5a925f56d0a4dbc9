/*
 * Runs whole exchange cycles against a fake SQL server, Tarvik service and keychain, then checks
 * where a run stops and what it leaves behind. The table-driven test sets up one refusal per case
 * and reads the depth of the run from the requests, connections and statements the fakes recorded.
 * The ExchangeStages tests follow the stages in order, sales first, and check how a failure, a
 * pause or the time limit affects later stages and the saved state. Where a test needs a sale that
 * is new to the run, it calls anchor() before adding it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/stock_tables.hpp"
#include "support/sales_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using exchange_test::at;
using exchange_test::SalesWorld;
using testing_support::read_file;
using testing_support::write_file;


// How far a refused run got, as the fakes saw it.
enum class Reach {
  // The order of the values counts: the test compares with >= connected, so a stop further into
  // the run must stand later in the list.
  nothing,       // no request, no SQL connection
  destinations,  // the application data was read; no SQL connection
  connected,     // an SQL login; no statement
  object,        // the object check and nothing after it
};

// Cases are listed by depth, from settings that are refused without any traffic to a state file
// that is refused after the object check. A check moved earlier or later in the run changes the
// Reach of its case even if the message stays the same.
TEST(ExchangeRunChecks, EachCheckStopsTheRunWhereItStands) {
  const std::string links = "Укажите однозначное сопоставление ID товаров, productId и skuId";
  const std::string offered = "Выберите доступную организацию и собственный склад Tarvik";
  const std::string product_code = "Выгрузка остатков доступна только при количественном учёте Tarvik";
  const std::string no_password = "Сохраните пароль подключения SQL";
  const std::string no_object = "Объект Ambrova отсутствует или выключен";
  struct Case {
    const char* name;
    std::function<void(SalesWorld&, config::Settings&)> arrange;
    std::string message;
    Reach reach;
  };
  const std::vector<Case> cases = {
      {"no SQL host", [](auto&, auto& s) { s.sql_host = ""; }, "Заполните подключение SQL", Reach::nothing},
      {"no links", [](auto&, auto& s) { s.mapping.clear(); },
       "Свяжите товары Ambrova и Tarvik на вкладке «Товары»", Reach::nothing},
      {"two goods on one product", [](auto&, auto& s) { s.mapping[4] = {101, 204, {}}; }, links, Reach::nothing},
      {"another cabinet", [](auto&, auto& s) { s.cabinet_id = 43; },
       "Текущий аккаунт Tarvik не совпадает с кабинетом подключения", Reach::nothing},
      {"application data refused",
       [](auto& t, auto&) {
         // A refused request still counts as one, so the expected depth here is destinations and
         // not nothing.
         t.service_.script("GET", "/sb07/api/knowledge/getApplicationData", fakes::ScriptedAnswer{.status = 500});
       },
       "API Tarvik: HTTP 500", Reach::destinations},
      {"application data of another cabinet",
       [](auto& t, auto&) { t.service_.application_data["user"]["client"]["clientId"] = 43; },
       "Tarvik вернул данные другого кабинета", Reach::destinations},
      {"organization not offered", [](auto&, auto& s) { s.organization_id = 6; }, offered, Reach::destinations},
      {"warehouse not offered", [](auto&, auto& s) { s.warehouse_id = 10; }, offered, Reach::destinations},
      {"stock with product codes",
       [](auto& t, auto& s) {
         s.export_stock = true;
         t.service_.application_data["user"]["client"]["useProductCode"] = true;
       },
       product_code, Reach::destinations},
      {"stock with product codes and reserves",
       [](auto& t, auto& s) {
         // Reserves with stock export would otherwise end in a pause and a successful run, as
         // ReservesPauseTheStockUpload shows. Here the product code refusal has to win over that
         // pause.
         s.export_stock = true;
         s.import_marketplace = true;
         s.reserve_partner_id = 3;
         s.reserve_user_id = 4;
         t.service_.application_data["user"]["client"]["useProductCode"] = true;
       },
       product_code, Reach::destinations},
      {"keychain unreachable", [](auto& t, auto&) { t.keychain_.unreachable = true; },
       "Хранилище пароля SQL недоступно", Reach::destinations},
      {"no SQL password", [](auto& t, auto&) { (void)t.keychain_.remove("ru.tarvik.ambrova", "sql-password"); },
       no_password, Reach::destinations},
      {"keychain read fails", [](auto& t, auto&) { t.keychain_.fail_reads = true; }, no_password,
       Reach::destinations},
      {"wrong SQL password", [](auto& t, auto&) { t.keychain_.put("ru.tarvik.ambrova", "sql-password", "wrong"); },
       std::string(ambrova_test::connect_message), Reach::connected},
      {"object missing", [](auto&, auto& s) { s.source_object = 8; }, no_object, Reach::object},
      {"object deleted", [](auto& t, auto&) { t.tables_.add_object(7, true); }, no_object, Reach::object},
      {"object statement fails",
       [](auto& t, auto&) { t.server_->on(fakes::object_statement(), fakes::TdsAnswer::fail(208, "Invalid object name")); },
       std::string(ambrova_test::statement_message), Reach::object},
      {"state of another connection",
       [](auto& t, auto& s) {
         // The file goes to the path derived from the same settings the run gets, so the run meets
         // it. Its refusal comes after the object statement, hence Reach::object.
         write_file(exchange::state_path(t.data_dir(), s), R"({"scope":"0123","delivered_stock":{}})");
       },
       "Состояние относится к другому подключению", Reach::object},
      {"state unreadable",
       [](auto& t, auto& s) { write_file(exchange::state_path(t.data_dir(), s), R"({"scope":""})"); },
       "Повреждён файл настроек или состояния обмена", Reach::object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SalesWorld t;
    auto settings = t.connection();
    // A sale is waiting in every case, so the check for no order requests further down means the
    // run was stopped and not that it had nothing to send.
    t.tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
    c.arrange(t, settings);
    // Taken after arrange, because the path depends on the settings and a case may have changed
    // them or written the file.
    const auto path = exchange::state_path(t.data_dir(), settings);
    const bool had_state = std::filesystem::exists(path);
    const std::string state_before = had_state ? read_file(path) : "";

    auto result = t.run(settings);
    // ASSERT leaves the whole test, so a case that unexpectedly succeeds also keeps the later
    // cases from running.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);

    const auto app_data = t.service_.requests("GET", "/sb07/api/knowledge/getApplicationData");
    EXPECT_EQ(t.service_.requests().empty(), c.reach == Reach::nothing);
    // Exactly one read of the application data: a refused run neither retries it nor asks again at
    // a later check.
    EXPECT_EQ(app_data.size(), c.reach == Reach::nothing ? 0u : 1u);
    EXPECT_EQ(t.server_->connections(), c.reach >= Reach::connected ? 1 : 0);
    // Compares the full list, so a statement sent after the object check fails the case as well.
    // With a wrong password the login is counted above but the list stays empty.
    EXPECT_EQ(t.statements(), c.reach == Reach::object ? std::vector<std::string>{fakes::object_statement()}
                                                      : std::vector<std::string>{});
    EXPECT_TRUE(t.order_requests().empty());
    // A refused run must neither create a state file nor touch the one it found, even when that
    // file is the reason for the refusal.
    EXPECT_EQ(std::filesystem::exists(path), had_state);
    if (had_state) {
      EXPECT_EQ(read_file(path), state_before);
    }
  }
}

// A stored empty password differs from a missing entry: the missing one stops the run before SQL,
// while this one reaches the server as a login with an empty password. The run still fails, but
// one login has been recorded by then.
TEST(ExchangeRunChecks, AStoredEmptyPasswordIsUsedAsItIs) {
  SalesWorld t;
  t.keychain_.put("ru.tarvik.ambrova", "sql-password", "");
  ASSERT_FALSE(t.run());
  const auto logins = t.server_->logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].password, "");
}


// Adds a scripted reserves stage, and ways to see from outside whether it ran, to the sales
// fixture.
class ExchangeStages : public exchange_test::SalesExchange {
 public:
  // The reserves stage finds its codes and no FBS order.
  void reserves_succeed() {
    // Both answers must be scripted before the run. The codes come back as one row, and the goods
    // statement names the goods 1 to 3.
    server_->on(fakes::StockTables::codes_statement(),
                fakes::TdsAnswer::rows({{{"ObjectCode", fakes::TdsType::NVarChar},
                                         {"PartnerCode", fakes::TdsType::NVarChar},
                                         {"UserCode", fakes::TdsType::NVarChar}},
                                        {{std::string("O7"), std::string("P3"), std::string("U4")}}}));
    server_->on(fakes::StockTables::goods_statement(),
                fakes::TdsAnswer::rows({{{"ID", fakes::TdsType::Int}, {"Code", fakes::TdsType::NVarChar}},
                                        {{std::int64_t{1}, std::string("G1")},
                                         {std::int64_t{2}, std::string("G2")},
                                         {std::int64_t{3}, std::string("G3")}}}));
  }
  // The fixture's working connection with the reserves stage switched on; tests add stock export
  // on top when they need it.
  config::Settings with_reserves() const {
    auto s = connection();
    s.import_marketplace = true;
    s.reserve_partner_id = 3;
    s.reserve_user_id = 4;
    return s;
  }
  std::size_t fbs_lookups() const {
    std::size_t n = 0;
    for (const auto& r : service_.requests("GET", "/sb07/api/order/find")) {
      // The count is tested first, so find() is dereferenced only when the key exists. The
      // comparison adds 1 or 0, and a total of 0 is how the tests tell that the reserves stage
      // never started.
      n += r.query.count("type") == 1 && r.query.find("type")->second == "FBS";
    }
    return n;
  }
  // Waits a little for the fake server to see the client's connection close.
  bool connections_closed() const {
    // At most 500 waits of 10 ms, about five seconds. The count is read again after the loop, so
    // running out of time gives false.
    for (int i = 0; i < 500 && server_->open_connections() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->open_connections() == 0;
  }
};

// A pause is not an error: the run succeeds, does its FBS lookup and saves the sales cursor, but
// sends no stock and gives the reason in the summary.
TEST_F(ExchangeStages, ReservesPauseTheStockUpload) {
  reserves_succeed();
  auto settings = with_reserves();
  settings.export_stock = true;
  auto summary = run(settings);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->paused, "Выгрузка остатков приостановлена в режиме проверки импортируемых резервов");
  EXPECT_EQ(summary->stock, 0u);
  EXPECT_EQ(fbs_lookups(), 1u);
  EXPECT_TRUE(service_.requests("PUT", "/sb07/api/wms/stock").empty());
  EXPECT_TRUE(state().sales_cursor);

  // Reserves alone: no pause.
  auto alone = run(with_reserves());
  ASSERT_TRUE(alone) << alone.error().message;
  EXPECT_FALSE(alone->paused);
}

TEST_F(ExchangeStages, SalesAndReservesFailuresAreJoinedSalesFirst) {
  anchor();
  const auto before = state();
  // Good 42 has no link, which fails the sales stage. The plain file below blocks the reserves
  // folder, so both stages fail in one run and a sales error does not keep reserves from running.
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{42, 1, 10}});
  write_file(data_dir() / "reserve-review", "a file where the folder should be");
  auto result = run(with_reserves());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Розничный документ №1503: Сопоставьте товар Ambrova ID 42 · Не удалось создать папку резервов");
  // The time of the last sales check stays as it was, since the sales stage did not finish.
  EXPECT_EQ(state().history.last_sales_check, before.history.last_sales_check);
}

TEST_F(ExchangeStages, TheStockStageRunsAfterGoodSalesAndItsFailureStandsAlone) {
  anchor();
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
  auto settings = connection();
  settings.export_stock = true;
  // anchor() has already sent statements, so the expected positions are counted from here: +0
  // object, +1 batch, +2 empty batch, +3 stock read.
  const auto sent_before = statements().size();
  auto result = run(settings);
  ASSERT_FALSE(result);
  // No dbo.Store statement is scripted here: the stock stage ran and failed in it.
  EXPECT_EQ(result.error().message, ambrova_test::statement_message);
  const auto sent = statements();
  ASSERT_EQ(sent.size(), sent_before + 4);  // object, batch, empty batch, stock read
  EXPECT_EQ(sent[sent_before + 2], fakes::sale_batch_statement());
  // Progress made by the sales stage is kept although the run as a whole fails: the cursor has
  // passed the sale and its order is stored.
  EXPECT_EQ(state().sales_cursor, tables_.highest_id());
  EXPECT_EQ(store_.orders().size(), 1u);
}

TEST_F(ExchangeStages, TheLimitCutsAStalledOrderAndStartsNoLaterStage) {
  reserves_succeed();
  anchor();
  const auto before = state();
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
  // The service keeps the order but its answer stalls, so the client cannot know that the sale
  // went through. The 1500 ms limit then ends the run.
  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_stall);
  const auto started = std::chrono::steady_clock::now();
  auto result = run(with_reserves(), std::chrono::milliseconds(1500));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Цикл обмена превысил лимит времени");
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(fbs_lookups(), 0u);
  EXPECT_TRUE(connections_closed());
  // The cursor must not pass a sale whose order was not confirmed; otherwise the next run would
  // skip it.
  EXPECT_EQ(state().sales_cursor, before.sales_cursor);
  EXPECT_EQ(state().history.last_sales_check, before.history.last_sales_check);

  // The next run finds the stored order and goes on.
  auto next = run(with_reserves());
  ASSERT_TRUE(next) << next.error().message;
  // The sale is counted now, and the external id still belongs to a single order, so the retry did
  // not create a duplicate.
  EXPECT_EQ(next->sales, 1u);
  EXPECT_EQ(store_.with_external_id("AW-SHOP1-7-1503").size(), 1u);
}

TEST_F(ExchangeStages, TheLimitCutsAHangingStatement) {
  anchor();
  tables_.add_sale(7, 1503, at(2024, 3, 1, 10, 15), {{1, 1, 10}});
  // The hang is in SQL, before an order could be built, so no order request is expected, unlike in
  // the stalled order test.
  server_->on(fakes::sale_batch_statement(), fakes::TdsAnswer::hang());
  const auto started = std::chrono::steady_clock::now();
  auto result = run(with_reserves(), std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Цикл обмена превысил лимит времени");
  EXPECT_EQ(fbs_lookups(), 0u);
  EXPECT_TRUE(order_requests().empty());
  // The abandoned statement keeps its socket until the driver gives up on the
  // server, so the fake still sees the connection here.
}

}  // namespace
