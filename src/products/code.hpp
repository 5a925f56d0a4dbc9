#pragma once
// The code of a service product, as its label shows it and matching compares it.

#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "products/catalog.hpp"

namespace products {

// The whole text in Unicode lower case: ICU's full case mapping of the root
// locale, no language's special rules. Codes are compared in it.
std::string lower_case(std::string_view text);

// The product's article when it is not blank, else its model's article
// when there is one; not trimmed.
inline std::optional<std::string_view> product_code(const RemoteProduct& product) {
  if (product.article && !common::is_blank(*product.article)) return *product.article;
  if (product.view && product.view->model && product.view->model->article) {
    return *product.view->model->article;
  }
  return std::nullopt;
}

}  // namespace products
