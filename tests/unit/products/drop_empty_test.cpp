/*
 * Checks that products::drop_empty removes zero-length strings in place while keeping order,
 * duplicates and a lone space.
 */
#include <gtest/gtest.h>

#include "products/products.hpp"

namespace {

TEST(DropEmpty, KeepsNonEmptyTextsInOrder) {
  std::vector<std::string> texts{"", "b", " ", "", "a", "b", ""};
  products::drop_empty(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"b", " ", "a", "b"}));
  std::vector<std::string> none;
  products::drop_empty(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
