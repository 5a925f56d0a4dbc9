// Matching of the largest catalogs: 100,000 Ambrova goods against 20,000
// service products, once as a shop's catalog looks (each product with its own
// code and barcode, a fifth of the goods matching, some already linked) and
// once built to be hard (10,000 products sharing one code, 10,000 others
// sharing one barcode, every good carrying both, so that no good has a match
// and each intersection meets two sets of 10,000).

#include "products/catalog.hpp"
#include "support/harness.hpp"

namespace {

constexpr int kRuns = 5;
constexpr std::int32_t kGoods = 100'000;
constexpr std::uint64_t kProducts = 20'000;

products::RemoteProduct product(std::uint64_t id, std::string article, std::string barcode) {
  products::RemoteProduct p;
  p.id = id;
  p.sku_id = id + 1'000'000;
  p.organization_id = 5;
  p.name = "Товар " + std::to_string(id);
  p.article = std::move(article);
  p.barcodes = std::vector<products::Barcode>{{std::move(barcode)}};
  return p;
}

// Codes of three kinds: Latin, Cyrillic and mixed case, as shops write them.
std::string code(std::uint64_t n) {
  switch (n % 3) {
    case 0: return "ART-" + std::to_string(n);
    case 1: return "Чай-" + std::to_string(n);
    default: return "Кофе-Mix-" + std::to_string(n);
  }
}

struct Catalogs {
  config::Settings settings;
  std::vector<ambrova::Good> goods;
  std::vector<products::RemoteProduct> products;
};

Catalogs typical() {
  Catalogs c;
  for (std::uint64_t id = 1; id <= kProducts; ++id) {
    c.products.push_back(product(id, code(id), "46" + std::to_string(10'000'000 + id)));
  }
  for (std::int32_t id = 1; id <= kGoods; ++id) {
    const auto n = static_cast<std::uint64_t>(id);
    ambrova::Good good{id, "Товар " + std::to_string(id), {}, {}};
    if (n <= kProducts) {
      // The same code in another case, and the same barcode.
      good.code = n % 2 == 0 ? code(n) : "  " + code(n) + " ";
      for (char& ch : good.code) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      good.barcodes.push_back("46" + std::to_string(10'000'000 + n));
    } else {
      good.code = "LOCAL-" + std::to_string(id);
      good.barcodes.push_back("20" + std::to_string(10'000'000 + n));
    }
    c.goods.push_back(std::move(good));
  }
  // The first 2,000 goods are linked already.
  for (std::int32_t id = 1; id <= 2'000; ++id) {
    const auto n = static_cast<std::uint64_t>(id);
    c.settings.mapping[id] = {n, n + 1'000'000, {}};
  }
  return c;
}

Catalogs adversarial() {
  Catalogs c;
  for (std::uint64_t id = 1; id <= kProducts / 2; ++id) {
    c.products.push_back(product(id, "SHARED-CODE", "46" + std::to_string(10'000'000 + id)));
  }
  for (std::uint64_t id = kProducts / 2 + 1; id <= kProducts; ++id) {
    c.products.push_back(product(id, "OWN-" + std::to_string(id), "4600000000000"));
  }
  for (std::int32_t id = 1; id <= kGoods; ++id) {
    c.goods.push_back({id, "Товар", "shared-code", {"4600000000000"}});
  }
  return c;
}

void figure(const std::string& name, const Catalogs& c, std::size_t expected_links, double goal_ms) {
  std::size_t links = 0;
  const auto used = bench::measure([&] {
    for (int i = 0; i < kRuns; ++i) links = products::matching_links(c.settings, c.goods, c.products).size();
  });
  bench::check(links == expected_links, name + ": " + std::to_string(links) + " links, not " +
                                            std::to_string(expected_links));
  bench::row({"matching, " + name, used.cpu_ms / kRuns, "ms CPU", goal_ms, std::nullopt});
  bench::row({"matching, " + name + " (peak memory)", used.rss_growth_mib, "MiB", std::nullopt,
              std::nullopt});
}

}  // namespace

int main() {
  figure("100,000 goods vs 20,000 products", typical(), 18'000, 100);
  figure("adversarial, 2 x 10,000 shared", adversarial(), 0, 500);
  return 0;
}
