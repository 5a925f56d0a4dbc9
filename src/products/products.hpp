#pragma once
// Goods of the catalog and their links to Tarvik products.

#include <string>
#include <vector>

namespace products {

// Keeps the non-empty texts in place, in their order.
void drop_empty(std::vector<std::string>& texts);

}  // namespace products
