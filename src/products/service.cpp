// Pages of the service's product list and the rule of which products may be linked.

#include "products/catalog.hpp"

namespace products {

// Fetches one page; sorting by ascending ID gives successive pages the same order to be cut from.
// The pairs in `extra` are added after the fixed ones.
common::Result<Page> find_products(const auth::Cabinet& cabinet, const QueryPairs& extra,
                                   std::uint64_t organization_id, std::uint64_t limit,
                                   std::uint64_t page, const common::Deadline& deadline) {
  auto request = cabinet.request("GET", "api/product/find");
  if (!request) return std::unexpected(request.error());
  request->query("organizations", std::to_string(organization_id))
      .query("limit", std::to_string(limit))
      .query("page", std::to_string(page))
      .query("sortBy", "ID")
      .query("ascending", "true");
  for (const auto& [key, value] : extra) request->query(key, value);
  auto found = auth::fetch_json<Page>(std::move(*request), deadline);
  if (!found) return std::unexpected(found.error());
  // The limit was part of the request, so a longer page shows that it was not honoured: with limit
  // 50, 51 rows fail, while 50 or fewer pass.
  if (found->rows.size() > limit) return common::fail("Tarvik вернул неожиданное число товаров");
  return found;
}

bool available(const RemoteProduct& product, std::uint64_t organization_id) {
  // An absent sku_id counts as 0 and excludes the product, just as an id of 0 does.
  return product.id != 0 && product.sku_id.value_or(0) != 0 &&
         product.organization_id == organization_id && product.deleted != true;
}

std::vector<RemoteProduct> retain_available(std::vector<RemoteProduct> products,
                                            std::uint64_t organization_id) {
  // Erasing keeps the order of the products that remain.
  std::erase_if(products, [organization_id](const RemoteProduct& product) {
    return !available(product, organization_id);
  });
  return products;
}

}  // namespace products
