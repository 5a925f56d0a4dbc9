// Pages of the service's product list read from the fake service.

#include <gtest/gtest.h>

#include "fakes/product_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "products/catalog.hpp"

namespace {

using common::json::Value;
using fakes::ScriptedAnswer;

constexpr std::string_view unexpected_format = "Неожиданный формат ответа Tarvik";

// Each test gets its own fake service, and requests go to it through a cabinet built from the
// service's own account, so host, path and token agree.
class Pages : public ::testing::Test {
 protected:
  auth::Cabinet cabinet() const {
    return auth::Cabinet(common::Secret::from(service_.account.access_token),
                         service_.account.host_name + "/", service_.client(),
                         service_.account.client_id);
  }
  // Has to match the path the code under test requests, because scripted answers and recorded
  // requests are both looked up by it.
  std::string find_path() const { return service_.account.cabinet_path() + "api/product/find"; }

  // Organization 5 and the 20 second deadline are fixed here. The row count table relies on the
  // defaults of limit 100 and page 1.
  common::Result<products::Page> find(const products::QueryPairs& extra = {},
                                      std::uint64_t limit = 100, std::uint64_t page = 1) const {
    return products::find_products(cabinet(), extra, 5, limit, page,
                                   common::Deadline::after(std::chrono::seconds(20)));
  }
  // One scripted answer with this body text.
  void answer_text(std::string body) {
    // The text goes out as written, which lets a body carry things like a repeated key.
    ScriptedAnswer answer;
    answer.body = std::move(body);
    service_.script("GET", find_path(), answer);
  }

  fakes::TarvikService service_;
};

Value rows_of(std::size_t count) {
  Value rows = Value::array();
  for (std::size_t i = 1; i <= count; ++i) rows.push_back({{"id", i}});
  return {{"rows", rows}};
}

TEST_F(Pages, RowCountAgainstTheLimit) {
  // The limit is find()'s default of 100. A short or empty page is fine, but 101 rows fail the
  // whole page instead of being cut to 100.
  const struct {
    std::size_t rows;
    bool accepted;
  } cases[] = {{0, true}, {99, true}, {100, true}, {101, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    service_.script("GET", find_path(), ScriptedAnswer::json(200, rows_of(c.rows)));
    auto page = find();
    if (c.accepted) {
      ASSERT_TRUE(page) << page.error().message;
      EXPECT_EQ(page->rows.size(), c.rows);
    } else {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().message, "Tarvik вернул неожиданное число товаров");
    }
  }
}

TEST_F(Pages, RowsBreakingTheReadingRulesFailThePage) {
  // One bad row fails the page even when its neighbour is good, as in the first case. Numbers are
  // not converted: 2.0 is refused for a SKU although it is integral. Null is refused for id, for a
  // barcode inside its element and for rows, though other fields accept it.
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"row without id", R"({"rows":[{"id":1},{"skuId":2}]})"},
      {"null id", R"({"rows":[{"id":null}]})"},
      {"negative id", R"({"rows":[{"id":-1}]})"},
      {"fractional SKU", R"({"rows":[{"id":1,"skuId":2.5}]})"},
      {"integral SKU written with a fraction", R"({"rows":[{"id":1,"skuId":2.0}]})"},
      {"id as text", R"({"rows":[{"id":"1"}]})"},
      {"deleted as a number", R"({"rows":[{"id":1,"deleted":0}]})"},
      {"name as a number", R"({"rows":[{"id":1,"name":5}]})"},
      {"repeated key in a row", R"({"rows":[{"id":1,"name":"a","name":"b"}]})"},
      {"repeated key in a model", R"({"rows":[{"id":1,"view":{"model":{"name":"a","name":"b"}}}]})"},
      {"barcode element without barcode", R"({"rows":[{"id":1,"barcodes":[{"code":"4600"}]}]})"},
      {"barcode null", R"({"rows":[{"id":1,"barcodes":[{"barcode":null}]}]})"},
      {"barcodes not a list", R"({"rows":[{"id":1,"barcodes":{"barcode":"4600"}}]})"},
      {"view not an object", R"({"rows":[{"id":1,"view":"red"}]})"},
      {"no rows", R"({"count":0})"},
      {"rows null", R"({"rows":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_text(c.body);
    auto page = find();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, unexpected_format);
  }
}

TEST_F(Pages, EveryFieldReadNullsAsAbsentUnknownKeysSkipped) {
  answer_text(R"({"total":2,"rows":[)"
              R"({"id":7,"skuId":70,"organizationId":5,"deleted":false,"name":" Чай ","size":"L",)"
              R"("article":"T-1","view":{"color":"red","model":{"name":"M","article":"MA","x":1}},)"
              R"("barcodes":[{"barcode":"4600","kind":"EAN"}],"extra":{"a":[1,2]}},)"
              R"({"id":8,"skuId":null,"organizationId":null,"deleted":null,"name":null,"size":null,)"
              R"("article":null,"view":{"color":null,"model":null},"barcodes":null}]})");
  auto page = find();
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->rows.size(), 2u);
  products::RemoteProduct first;
  first.id = 7;
  first.sku_id = 70;
  first.organization_id = 5;
  first.deleted = false;
  first.name = " Чай ";
  first.size = "L";
  first.article = "T-1";
  first.view = products::View{"red", products::Model{"M", "MA"}};
  first.barcodes = std::vector<products::Barcode>{{"4600"}};
  EXPECT_EQ(page->rows[0], first);
  products::RemoteProduct second;
  second.id = 8;
  // A view object whose members are both null is still a view, so the expected value holds an
  // empty View. The null barcodes list, in contrast, leaves the field unset.
  second.view = products::View{};
  EXPECT_EQ(page->rows[1], second);
}

TEST_F(Pages, ANullSkuIsReadThenDroppedAsUnavailable) {
  answer_text(R"({"rows":[{"id":1,"skuId":null,"organizationId":5},)"
              R"({"id":2,"skuId":20,"organizationId":5,"deleted":null}]})");
  auto page = find();
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_FALSE(page->rows[0].sku_id);
  // The row without a SKU is dropped here and not while reading, so it can't fail the page. A null
  // deleted counts as not deleted, which keeps product 2.
  const auto kept = products::retain_available(std::move(page->rows), 5);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, 2u);
}

// The keys of a query string in the order they were sent.
std::vector<std::string> keys_in_order(const std::string& target) {
  std::vector<std::string> keys;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return keys;
  std::size_t start = mark + 1;
  while (start <= target.size()) {
    // find gives npos for the last pair, and min turns that into the end of the string. For
    // "/p?a=1&b=2" the pairs start at 3 and 7; then start becomes 11, past the length of 10, and
    // the loop ends.
    const auto end = std::min(target.find('&', start), target.size());
    const std::string pair = target.substr(start, end - start);
    keys.push_back(pair.substr(0, pair.find('=')));
    start = end + 1;
  }
  return keys;
}

TEST_F(Pages, SearchTextIsOneValueAndThePairsKeepTheirOrder) {
  fakes::ProductStore store(service_);
  // Sent unescaped, this text would add a second parameter ids, and # would cut the query short.
  // The space, plus sign, percent and Cyrillic letter must come back unchanged as well.
  const std::string text = "a&ids=5#x +ж%";
  auto page = find({{"query", text}, {"count", "false"}, {"grouped", "false"}, {"deleted", "false"}},
                   20, 1);
  ASSERT_TRUE(page) << page.error().message;
  const auto sent = service_.requests("GET", find_path());
  ASSERT_EQ(sent.size(), 1u);
  // The multimap compares decoded pairs whatever their order, and would show a key sent twice. The
  // order is checked separately on the raw target.
  const std::multimap<std::string, std::string> expected{
      {"organizations", "5"}, {"limit", "20"},    {"page", "1"},       {"sortBy", "ID"},
      {"ascending", "true"},  {"query", text},    {"count", "false"},  {"grouped", "false"},
      {"deleted", "false"}};
  EXPECT_EQ(sent[0].query, expected);
  EXPECT_EQ(keys_in_order(sent[0].target),
            (std::vector<std::string>{"organizations", "limit", "page", "sortBy", "ascending",
                                      "query", "count", "grouped", "deleted"}));
}

TEST_F(Pages, TheStoreServesPagesByLimitAndPage) {
  fakes::ProductStore store(service_);
  std::vector<Value> all;
  for (std::uint64_t id = 1; id <= 5; ++id) all.push_back(fakes::product(id, id + 10, 5, "n", "a"));
  store.set(all);
  // Pages count from 1: with a limit of 2, page 2 of five products is ids 3 and 4.
  auto second = find({}, 2, 2);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->rows.size(), 2u);
  EXPECT_EQ(second->rows[0].id, 3u);
  EXPECT_EQ(second->rows[1].id, 4u);
  // The ids filter applies before paging. Otherwise page 1 with a limit of 1 would hold product 1.
  auto by_id = find({{"ids", "5"}}, 1, 1);
  ASSERT_TRUE(by_id) << by_id.error().message;
  ASSERT_EQ(by_id->rows.size(), 1u);
  EXPECT_EQ(by_id->rows[0].sku_id, 15u);
}

TEST(Availability, OnlyLinkableProductsStayInOrder) {
  auto make = [](std::uint64_t id, std::optional<std::uint64_t> sku, std::optional<std::uint64_t> org,
                 std::optional<bool> deleted) {
    products::RemoteProduct p;
    p.id = id;
    p.sku_id = sku;
    p.organization_id = org;
    p.deleted = deleted;
    return p;
  };
  // Each dropped product breaks one condition and meets the others, so a lost check shows up by
  // itself. Product 1 has no deleted value at all and is still kept.
  const std::vector<products::RemoteProduct> all{
      make(1, 11, 5, std::nullopt),  // kept
      make(0, 12, 5, false),         // id 0
      make(3, std::nullopt, 5, false),
      make(4, 0, 5, false),
      make(5, 15, std::nullopt, false),
      make(6, 16, 6, false),  // another organization
      make(7, 17, 5, true),   // deleted
      make(8, 18, 5, false),  // kept
  };
  const auto kept = products::retain_available(all, 5);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 1u);
  EXPECT_EQ(kept[1].id, 8u);
}

}  // namespace
