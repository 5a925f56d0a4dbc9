// Returning to an earlier organization or warehouse of the same database and
// object: sales sent under the other scope are not sent again, the returning
// scope does not stick on them, and its stock is sent once afresh.

#include <gtest/gtest.h>

#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/sales_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using exchange_test::at;

// One fixture per case of a table.
class ScopeReturn : public exchange_test::SalesExchange {
 public:
  void TestBody() override {}

  ScopeReturn() {
    // The cabinet offers a second organization and a second own warehouse.
    auto& client = service_.application_data["user"]["client"];
    client["clientOrganizations"].push_back(
        {{"id", 6}, {"deleted", false}, {"organization", {{"shortName", "ООО Лето"}, {"name", "Лето"}}}});
    auto warehouse = service_.application_data["warehouses"][0];
    warehouse["id"] = 10;
    warehouse["name"] = "Склад на Мира";
    service_.application_data["warehouses"].push_back(warehouse);
    first_ = connection();
    first_.export_stock = true;
    store({{1, 5}, {2, 7}, {3, 9}});
  }

  // dbo.Store of object 7 as good ID to quantity.
  void store(const std::map<std::int32_t, double>& quantities) {
    fakes::TdsResultSet set{{{"GoodID", fakes::TdsType::Int}, {"Quantity", fakes::TdsType::Float}}, {}};
    for (const auto& [good, quantity] : quantities) set.rows.push_back({std::int64_t{good}, quantity});
    server_->on(fakes::StockTables::store_statement(), fakes::TdsAnswer::rows(std::move(set)));
  }

  void run_ok(const config::Settings& settings) {
    auto summary = run(settings);
    ASSERT_TRUE(summary) << summary.error().message;
  }

  // Where the service holds the sale of document `acct`: (organization, warehouse) of each order.
  std::vector<std::pair<int, int>> orders_of(std::int32_t acct) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& order : store_.with_external_id("AW-SHOP1-7-" + std::to_string(acct))) {
      out.emplace_back(order.at("organizationId").get<int>(), order.at("warehouseId").get<int>());
    }
    return out;
  }

  [[nodiscard]] std::size_t stock_requests() const { return stock_.bodies().size(); }

  fakes::StockStore stock_{service_};
  config::Settings first_;
};

using Places = std::vector<std::pair<int, int>>;

TEST(ScopeReturnTest, SalesSentElsewhereAreNotSentAgainAndStockIsSentOnceOnReturn) {
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> change;
  };
  const Case cases[] = {
      {"organization", [](auto& s) { s.organization_id = 6; }},
      {"warehouse", [](auto& s) { s.warehouse_id = 10; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeReturn t;
    auto second = t.first_;
    c.change(second);
    const int org_a = 5, wh_a = 9;
    const int org_b = static_cast<int>(second.organization_id), wh_b = static_cast<int>(second.warehouse_id);
    const std::string wh_b_text = std::to_string(wh_b);

    t.run_ok(t.first_);  // anchor, and the stock of warehouse 9
    t.tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
    t.run_ok(t.first_);
    ASSERT_EQ(t.orders_of(1), (Places{{org_a, wh_a}}));

    // The other scope: its own anchor, then a sale of its own.
    t.run_ok(second);
    t.tables_.add_sale(7, 2, at(2024, 3, 1, 10, 0), {{2, 1, 20}});
    t.store({{1, 4}, {2, 6}, {3, 9}});
    t.run_ok(second);
    ASSERT_EQ(t.orders_of(2), (Places{{org_b, wh_b}}));

    // Back: the sale sent elsewhere stays where it went, and every linked
    // quantity is sent once, whatever the first scope remembered.
    t.store({{1, 5}, {2, 7}, {3, 9}});
    const auto requests = t.stock_requests();
    t.run_ok(t.first_);
    EXPECT_EQ(t.stock_requests(), requests + 1);
    EXPECT_EQ(t.stock_.bodies().back(),
              R"([{"serviceWarehouseId":"9","skuId":201,"stock":5,"updateInService":false,"withReservedStock":true},)"
              R"({"serviceWarehouseId":"9","skuId":202,"stock":7,"updateInService":false,"withReservedStock":true},)"
              R"({"serviceWarehouseId":"9","skuId":203,"stock":9,"updateInService":false,"withReservedStock":true}])");
    t.tables_.add_sale(7, 3, at(2024, 3, 1, 11, 0), {{3, 1, 30}});
    t.run_ok(t.first_);
    t.run_ok(t.first_);

    EXPECT_EQ(t.orders_of(1), (Places{{org_a, wh_a}}));
    EXPECT_EQ(t.orders_of(2), (Places{{org_b, wh_b}}));
    EXPECT_EQ(t.orders_of(3), (Places{{org_a, wh_a}}));
    EXPECT_EQ(t.store_.orders().size(), 3u);
    EXPECT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 5}, {202, 7}, {203, 9}}));
    if (wh_b != wh_a) {
      EXPECT_EQ(t.stock_.stock(wh_b_text), (std::map<std::uint64_t, std::int32_t>{{201, 4}, {202, 6}, {203, 9}}));
    }
  }
}

TEST(ScopeReturnTest, WhenNothingWentOutElsewhereTheScopeGoesOnWhereItStopped) {
  ScopeReturn t;
  auto second = t.first_;
  second.organization_id = 6;
  t.run_ok(t.first_);
  t.tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
  t.run_ok(t.first_);
  t.tables_.add_sale(7, 2, at(2024, 3, 1, 10, 0), {{2, 1, 20}});

  // The other scope only takes its anchor; then a sale while it is chosen.
  t.run_ok(second);
  t.tables_.add_sale(7, 3, at(2024, 3, 1, 11, 0), {{3, 1, 30}});
  t.run_ok(t.first_);
  EXPECT_EQ(t.orders_of(2), (Places{{5, 9}}));
  EXPECT_EQ(t.orders_of(3), (Places{{5, 9}}));

  // The other scope entered again after those went out: nothing of them for it.
  t.run_ok(second);
  t.run_ok(second);
  EXPECT_EQ(t.store_.orders().size(), 3u);
  EXPECT_EQ(t.orders_of(1), (Places{{5, 9}}));
  EXPECT_EQ(t.orders_of(2), (Places{{5, 9}}));
  EXPECT_EQ(t.orders_of(3), (Places{{5, 9}}));
}

}  // namespace

namespace {

TEST(ScopeReturnTest, StockSetFromAnotherObjectIsSentAgainOnReturn) {
  // Objects 7 and 8 of one database feed the same own warehouse 9 in turn.
  ScopeReturn t;
  t.tables_.add_object(8);
  auto other_object = t.first_;
  other_object.source_object = 8;
  t.run_ok(t.first_);
  ASSERT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 5}, {202, 7}, {203, 9}}));
  t.store({{1, 4}, {2, 6}, {3, 9}});
  t.run_ok(other_object);
  ASSERT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 4}, {202, 6}, {203, 9}}));

  t.store({{1, 5}, {2, 7}, {3, 9}});
  t.run_ok(t.first_);
  EXPECT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 5}, {202, 7}, {203, 9}}));
  // Entered again with nothing run elsewhere: only what changed goes out.
  const auto requests = t.stock_requests();
  t.store({{1, 5}, {2, 8}, {3, 9}});
  t.run_ok(t.first_);
  ASSERT_EQ(t.stock_requests(), requests + 1);
  EXPECT_EQ(t.stock_.bodies().back(),
            R"([{"serviceWarehouseId":"9","skuId":202,"stock":8,"updateInService":false,"withReservedStock":true}])");
}

}  // namespace

namespace {

TEST(ScopeReturnTest, ADamagedRecordStopsTheRunBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::filesystem::path (*path)(const std::filesystem::path&, const config::Settings&);
  };
  const Case cases[] = {
      {"object record", exchange::object_record_path},
      {"warehouse record", exchange::warehouse_record_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeReturn t;
    t.run_ok(t.first_);
    t.tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
    t.store({{1, 4}, {2, 7}, {3, 9}});
    const auto path = c.path(t.data_dir(), t.first_);
    testing_support::write_file(path, R"({"last_scope": 7})");
    const auto state_before = testing_support::read_file(exchange::state_path(t.data_dir(), t.first_));
    const auto orders = t.order_requests().size();
    const auto stock = t.stock_requests();
    auto summary = t.run(t.first_);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, "Повреждён файл настроек или состояния обмена: " + path.filename().string());
    EXPECT_EQ(summary.error().file, path.string());  // for the journal line
    EXPECT_EQ(t.order_requests().size(), orders);
    EXPECT_EQ(t.stock_requests(), stock);
    EXPECT_EQ(testing_support::read_file(path), R"({"last_scope": 7})");
    EXPECT_EQ(testing_support::read_file(exchange::state_path(t.data_dir(), t.first_)), state_before);
  }
}

}  // namespace

namespace {

TEST(ScopeReturnTest, ALostObjectRecordSendsNoSaleOfAnotherScopeAgain) {
  ScopeReturn t;
  auto second = t.first_;
  second.organization_id = 6;
  t.run_ok(t.first_);
  t.tables_.add_sale(7, 1, at(2024, 3, 1, 9, 0), {{1, 1, 10}});
  t.run_ok(t.first_);
  t.run_ok(second);
  t.tables_.add_sale(7, 2, at(2024, 3, 1, 10, 0), {{2, 1, 20}});
  t.run_ok(second);
  ASSERT_EQ(t.orders_of(2), (Places{{6, 9}}));

  std::filesystem::remove(exchange::object_record_path(t.data_dir(), t.first_));
  t.run_ok(t.first_);  // a fresh anchor: what went out meanwhile is not known
  t.tables_.add_sale(7, 3, at(2024, 3, 1, 11, 0), {{3, 1, 30}});
  t.run_ok(t.first_);
  EXPECT_EQ(t.orders_of(1), (Places{{5, 9}}));
  EXPECT_EQ(t.orders_of(2), (Places{{6, 9}}));
  EXPECT_EQ(t.orders_of(3), (Places{{5, 9}}));
  EXPECT_EQ(t.store_.orders().size(), 3u);
}

TEST(ScopeReturnTest, ALostWarehouseRecordSendsTheStockAgain) {
  // Objects 7 and 8 of one database feed the same own warehouse 9 in turn.
  ScopeReturn t;
  t.tables_.add_object(8);
  auto other_object = t.first_;
  other_object.source_object = 8;
  t.run_ok(t.first_);
  t.store({{1, 4}, {2, 6}, {3, 9}});
  t.run_ok(other_object);
  ASSERT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 4}, {202, 6}, {203, 9}}));

  std::filesystem::remove(exchange::warehouse_record_path(t.data_dir(), t.first_));
  t.store({{1, 5}, {2, 7}, {3, 9}});
  t.run_ok(t.first_);
  EXPECT_EQ(t.stock_.stock("9"), (std::map<std::uint64_t, std::int32_t>{{201, 5}, {202, 7}, {203, 9}}));
}

}  // namespace
