/*
 * Tests the fake order store through real HTTP requests made with the same client code the
 * exchange uses. Orders enter either directly through the store or by POST, and are read back by
 * search, by ID or from the store itself, which lets a test compare what was answered with what
 * was kept. Faults and hooks are set on the store before the request they should affect.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "fakes/order_store.hpp"

namespace {

using common::json::Value;

class OrderStoreTest : public ::testing::Test {
 public:
  auth::Cabinet cabinet() const {
    return auth::Cabinet(common::Secret::from(service_.account.access_token),
                         service_.account.host_name + "/", service_.client(),
                         service_.account.client_id);
  }
  common::Result<Value> get(std::string_view path,
                            std::vector<std::pair<std::string, std::string>> query = {}) const {
    // A request that cannot be built is returned as an error, so callers see one kind of failure
    // for building and sending.
    auto request = cabinet().request("GET", path);
    if (!request) return std::unexpected(request.error());
    for (const auto& [key, value] : query) request->query(key, value);
    return auth::fetch_json<Value>(std::move(*request), common::Deadline::after(std::chrono::seconds(30)));
  }
  common::Result<Value> post(const Value& body) const {
    auto request = cabinet().request("POST", "api/order/");
    if (!request) return std::unexpected(request.error());
    request->json(std::string_view(body.dump()));
    return auth::fetch_json<Value>(std::move(*request), common::Deadline::after(std::chrono::seconds(30)));
  }

  // The store holds on to the service, so it is declared second and destroyed first.
  fakes::TarvikService service_;
  fakes::OrderStore store_{service_};
};

// Keeps the order of the rows, so comparisons check the order of a page as well as its content.
std::vector<std::uint64_t> ids(const Value& page) {
  std::vector<std::uint64_t> out;
  for (const auto& row : page.at("rows")) out.push_back(row.at("id").get<std::uint64_t>());
  return out;
}

TEST_F(OrderStoreTest, FindFiltersAndPages) {
  // These five get IDs 1001 to 1005. The last three are dated 03:00 at +03:00, which is midnight
  // UTC.
  for (int i = 0; i < 5; ++i) {
    store_.add({{"type", "FBS"}, {"organizationId", 5}, {"warehouseId", 9},
                {"modifiedDate", i < 2 ? "2024-01-01T00:00:00Z" : "2024-03-01T03:00:00+03:00"}});
  }
  store_.add({{"type", "RETAIL"}, {"organizationId", 5}, {"externalOrderId", "AW-1"}, {"service", "OTHER"}});
  store_.add({{"type", "FBS"}, {"organizationId", 6}, {"warehouseId", 9}});

  // The filter equals that same instant, so dates must be compared as times, not as text, with the
  // bound included. 1003 to 1005 match: the page of two shows the first two, while the total
  // counts all three.
  auto page = get("api/order/find", {{"type", "FBS"}, {"organizationId", "5"}, {"warehouseId", "9"},
                                     {"modifiedDate", "2024-03-01T00:00:00+00:00"}, {"page", "1"},
                                     {"limit", "2"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(ids(*page), (std::vector<std::uint64_t>{1003, 1004}));
  EXPECT_EQ(page->at("total"), 3);
  // Without the date five orders match, so page 3 with two per page holds just the fifth.
  page = get("api/order/find", {{"type", "FBS"}, {"organizationId", "5"}, {"page", "3"}, {"limit", "2"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<std::uint64_t>{1005}));
  page = get("api/order/find", {{"type", "RETAIL"}, {"service", "OTHER"}, {"externalOrderId", "AW-1"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(ids(*page), (std::vector<std::uint64_t>{1006}));
  page = get("api/order/find", {{"type", "RETAIL"}, {"externalOrderId", "AW-2"}});
  ASSERT_TRUE(page);
  EXPECT_TRUE(ids(*page).empty());
}

TEST_F(OrderStoreTest, PostStoresWithNewIdAndGetReturnsIt) {
  // An explicit ID moves the numbering on: the next order gets 2001.
  store_.add({{"id", 2000}, {"type", "FBS"}});
  auto created = post({{"type", "RETAIL"}, {"products", Value::array({{{"productId", 1}, {"quantity", 2}}})}});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->at("id"), 2001);
  EXPECT_EQ(created->at("service"), "OTHER");
  auto read = get("api/order/2001");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *created);
  EXPECT_EQ(get("api/order/3000").error().message, "API Tarvik: HTTP 404");

  // The hook alters the answer alone; the stored order still has no status.
  store_.on_get([](Value order) {
    order["status"] = "CANCELLED";
    return order;
  });
  EXPECT_EQ(get("api/order/2000")->at("status"), "CANCELLED");
  EXPECT_FALSE(store_.order(2000)->contains("status"));
}

TEST_F(OrderStoreTest, PostFaults) {
  // Counted on the service's thread, read on the test's.
  std::atomic<int> hooked = 0;
  store_.on_stored([&hooked](const Value&) { ++hooked; });
  store_.set_stall(std::chrono::milliseconds(3000));
  // Faults are queued and each POST takes one, in this order. The fifth POST finds none left and
  // succeeds.
  store_.fault_next_post(fakes::OrderStore::PostFault::refuse);
  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_drop);
  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_changed);
  store_.fault_next_post(fakes::OrderStore::PostFault::store_then_stall);
  const Value body = {{"products", Value::array({{{"productId", 1}, {"quantity", 2}}})}};

  EXPECT_EQ(post(body).error().message, "API Tarvik: HTTP 500");
  EXPECT_TRUE(store_.orders().empty());
  // The client sees a failure although the order was stored, the case in which a blind retry would
  // create a duplicate.
  EXPECT_FALSE(post(body));
  ASSERT_EQ(store_.orders().size(), 1u);
  auto changed = post(body);
  ASSERT_TRUE(changed);
  // The answer says 3 while the stored order keeps the 2 that was sent.
  EXPECT_EQ(changed->at("products")[0].at("quantity"), 3);
  EXPECT_EQ(store_.orders()[1].at("products")[0].at("quantity"), 2);

  // Built by hand because post waits up to 30 seconds and would outlast the 3-second stall. With
  // 300 ms the client gives up first, after the order was stored.
  auto request = cabinet().request("POST", "api/order/");
  ASSERT_TRUE(request);
  request->json(std::string_view(body.dump()));
  auto stalled = auth::fetch_json<Value>(std::move(*request),
                                         common::Deadline::after(std::chrono::milliseconds(300)));
  EXPECT_FALSE(stalled);
  EXPECT_EQ(store_.orders().size(), 3u);
  // Three of the four faulty requests stored an order; the refused one did not reach the hook.
  EXPECT_EQ(hooked.load(), 3);
  ASSERT_TRUE(post(body));
  EXPECT_EQ(store_.orders().size(), 4u);
}

}  // namespace
