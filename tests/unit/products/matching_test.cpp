// Which goods the matching links, one case per row.

#include <gtest/gtest.h>

#include "products/catalog.hpp"

namespace {

using products::RemoteProduct;

// Gives each product its own SKU, id 7 getting 1007, so that no two collide unless a row sets
// sku_id itself. With an empty list, barcodes stays absent instead of becoming an empty list.
RemoteProduct product(std::uint64_t id, std::optional<std::string> article,
                      std::vector<std::string> barcodes = {}) {
  RemoteProduct p;
  p.id = id;
  p.sku_id = id + 1000;
  p.organization_id = 5;
  p.name = "P" + std::to_string(id);
  p.article = std::move(article);
  if (!barcodes.empty()) {
    p.barcodes.emplace();
    for (auto& b : barcodes) p.barcodes->push_back({std::move(b)});
  }
  return p;
}

// The article is blank rather than absent, so the code has to come from the model's article.
RemoteProduct model_coded(std::uint64_t id, std::string model_article) {
  RemoteProduct p = product(id, std::string("  "));
  p.view = products::View{std::nullopt, products::Model{std::nullopt, std::move(model_article)}};
  return p;
}

ambrova::Good good(std::int32_t id, std::string code, std::vector<std::string> barcodes = {}) {
  return ambrova::Good{id, "G" + std::to_string(id), std::move(code), std::move(barcodes)};
}

// The new links as good ID → product id.
std::map<std::int32_t, std::uint64_t> linked(const config::Mapping& links) {
  std::map<std::int32_t, std::uint64_t> out;
  // Only the product id is kept; SKU and label are checked in a test of their own.
  for (const auto& [good_id, p] : links) out[good_id] = p.product_id;
  return out;
}

TEST(Matching, Table) {
  // mapping and excluded are the state before matching. links lists only what matching adds, so a
  // link already in mapping is not expected in it.
  struct Case {
    const char* name;
    std::vector<RemoteProduct> products;
    std::vector<ambrova::Good> goods;
    config::Mapping mapping{};
    std::set<std::int32_t> excluded{};
    std::map<std::int32_t, std::uint64_t> links;
  };
  // Products found by code and products found by barcode are intersected when both sets have
  // members; a set with none is ignored. Code X on products 1 and 2 with barcode 4601 on 2 leaves
  // 2, while X on 1 and 4601 on 2 leaves nothing. A link needs one product left and no other good
  // claiming it, and an excluded good still counts as a claimant.
  const Case cases[] = {
      {"code (any case, blanks ignored) and barcode both on A",
       {product(1, " Art-1 ", {"4600"}), product(2, "Other")},
       {good(10, "aRT-1", {"4600"})},
       {}, {}, {{10, 1}}},
      {"code on A and B, barcode only on B",
       {product(1, "X"), product(2, "x", {"4601"})},
       {good(10, "X", {"4601"})},
       {}, {}, {{10, 2}}},
      {"code on A, barcode only on B",
       {product(1, "X"), product(2, "Y", {"4601"})},
       {good(10, "X", {"4601"})},
       {}, {}, {}},
      {"two products with the code, no barcodes on the good",
       {product(1, "X"), product(2, "X")},
       {good(10, "X")},
       {}, {}, {}},
      {"barcodes differing by case",
       {product(1, std::nullopt, {"ab12"})},
       {good(10, "", {"AB12"})},
       {}, {}, {}},
      {"Cyrillic codes differing only by case",
       {product(1, "ЧАЙ-Ёж")},
       {good(10, "чай-ёж")},
       {}, {}, {{10, 1}}},
      {"dotted capital I lower-cases with its combining dot",
       {product(1, "İZ-1"), product(2, "iz-2")},
       {good(10, "i\u0307z-1"), good(11, "İZ-2")},
       {}, {}, {{10, 1}}},
      {"model article as the code",
       {model_coded(1, " M-7 ")},
       {good(10, "m-7")},
       {}, {}, {{10, 1}}},
      {"product already linked to another good",
       {product(1, "X")},
       {good(10, "X")},
       {{3, {1, 1001, {}}}}, {}, {}},
      {"two unlinked goods matching A",
       {product(1, "X")},
       {good(10, "X"), good(11, "X")},
       {}, {}, {}},
      {"two matching A, one of them excluded",
       {product(1, "X")},
       {good(10, "X"), good(11, "X")},
       {}, {11}, {}},
      {"an excluded good alone: no link, A stays free",
       {product(1, "X"), product(2, "Y")},
       {good(10, "X"), good(11, "Y")},
       {}, {10}, {{11, 2}}},
      {"a linked good keeps its link",
       {product(1, "X"), product(2, "Y")},
       {good(10, "X"), good(11, "Y")},
       {{10, {2, 1002, {}}}}, {}, {}},
      {"good without any candidate set",
       {product(1, "X", {"4600"})},
       {good(10, "Z", {"4699"}), good(11, "")},
       {}, {}, {}},
      {"unknown code, barcode alone decides",
       {product(1, "X", {"4600"})},
       {good(10, "unknown", {"4600"})},
       {}, {}, {{10, 1}}},
      {"a product giving one barcode twice is one candidate",
       {product(1, std::nullopt, {"4600", " 4600 "})},
       {good(10, "", {"4600"})},
       {}, {}, {{10, 1}}},
      {"two products with one SKU matched by two goods",
       {[] { auto p = product(1, "X"); p.sku_id = 9; return p; }(),
        [] { auto p = product(2, "Y"); p.sku_id = 9; return p; }()},
       {good(10, "X"), good(11, "Y")},
       {}, {}, {}},
      {"product without SKU claims SKU 0",
       {[] { auto p = product(1, "X"); p.sku_id.reset(); return p; }()},
       {good(10, "X")},
       {}, {}, {{10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings start from their defaults in each round, so one row's links and exclusions can't
    // reach the next.
    config::Settings settings;
    settings.mapping = c.mapping;
    settings.auto_link_excluded = c.excluded;
    EXPECT_EQ(linked(products::matching_links(settings, c.goods, c.products)), c.links);
  }
}

TEST(Matching, ALinkCarriesTheProductsIdsAndLabel) {
  RemoteProduct p = product(7, "X");
  // A missing SKU is written into the link as 0, the second value of the expected product below.
  p.sku_id.reset();
  p.name = " Чай ";
  const auto links = products::matching_links({}, {good(3, "x")}, {p});
  ASSERT_EQ(links.size(), 1u);
  // The label is the product's own, with the name trimmed and the article in the product's case,
  // although the good spelled the code as a small x.
  EXPECT_EQ(links.at(3), (config::Product{7, 0, "Чай · X"}));
}

// Thousands of products sharing one code and thousands more sharing one
// barcode: the intersection must still find the one product in both.
TEST(Matching, LargeSharedSetsStillGiveTheOneCommonProduct) {
  // Products 1 to 3000 share only the code and 3001 to 6000 only the barcode. Product 6001 has
  // both, so the two sets hold 3001 products each and meet in that one.
  std::vector<RemoteProduct> products;
  for (std::uint64_t id = 1; id <= 3000; ++id) products.push_back(product(id, "SHARED"));
  for (std::uint64_t id = 3001; id <= 6000; ++id) products.push_back(product(id, "OTHER", {"4600"}));
  products.push_back(product(6001, "SHARED", {"4600"}));
  std::vector<ambrova::Good> goods{good(1, "shared", {"4600"}), good(2, "shared", {"4600", "4611"})};
  const auto links = products::matching_links({}, goods, products);
  // Good 2's extra barcode matches nothing, so both goods claim product 6001.
  EXPECT_EQ(linked(links), (std::map<std::int32_t, std::uint64_t>{}));
  // With good 2 gone the claim on 6001 is no longer contested, and good 1 gets the link.
  goods.pop_back();
  EXPECT_EQ(linked(products::matching_links({}, goods, products)),
            (std::map<std::int32_t, std::uint64_t>{{1, 6001}}));
}

}  // namespace
