/*
 * Turns the link mapping into the JSON text that is published. The publication compares a digest
 * of this exact text, so a change to key order, row order or number form makes unchanged links
 * look new and sends them again.
 */
#include "products/links.hpp"

namespace products {

common::json::Ordered link_rows(const config::Mapping& mapping) {
  common::json::Ordered rows = common::json::Ordered::array();
  for (const auto& [good_id, product] : mapping) {
    common::json::Ordered row = common::json::Ordered::object();
    // The good ID goes out as text: 42 becomes "42".
    row["externalId"] = std::to_string(good_id);
    row["productId"] = product.product_id;
    row["skuId"] = product.sku_id;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> links_payload(const config::Mapping& mapping) {
  common::json::Ordered payload = common::json::Ordered::object();
  payload["links"] = link_rows(mapping);
  payload["source"] = "ambrova";
  return common::json::dump_compact(payload);
}

}  // namespace products
