#pragma once
// The rows of the published product links.

#include <string>

#include "common/json.hpp"
#include "config/config.hpp"

namespace products {

// {"externalId":"<good ID>","productId":…,"skuId":…} per link, in good ID order.
common::json::Ordered link_rows(const config::Mapping& mapping);
// The compact payload {"links":[…],"source":"ambrova"}; nothing when it cannot be written.
std::optional<std::string> links_payload(const config::Mapping& mapping);

}  // namespace products
