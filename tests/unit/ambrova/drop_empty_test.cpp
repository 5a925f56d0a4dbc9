/*
 * Checks the in-place removal of empty texts: only zero-length ones go, while " " and the repeated
 * "b" stay.
 */
#include <gtest/gtest.h>

#include "ambrova/ambrova.hpp"

namespace {

TEST(DropEmpty, KeepsNonEmptyTextsInOrder) {
  std::vector<std::string> texts{"", "b", " ", "", "a", "b", ""};
  ambrova::drop_empty(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"b", " ", "a", "b"}));
  std::vector<std::string> none;
  ambrova::drop_empty(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
