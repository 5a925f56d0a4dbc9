// Small operations on the texts of goods.

#include <algorithm>

#include "products/products.hpp"

namespace products {

void drop_empty(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& text) { return text.empty(); });
}

}  // namespace products
