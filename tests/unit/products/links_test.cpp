/*
 * Compares the exact JSON of products::links_payload: ids in numeric order (2 before 12), the
 * largest 64-bit product id unrounded, labels omitted.
 */
#include <gtest/gtest.h>

#include "products/links.hpp"

namespace {

TEST(LinkRows, PayloadBytesLeaveLabelsOut) {
  const config::Mapping mapping = {{12, {3, 4, "Чай"}}, {2, {18'446'744'073'709'551'615u, 1, {}}}};
  EXPECT_EQ(*products::links_payload(mapping),
            R"({"links":[{"externalId":"2","productId":18446744073709551615,"skuId":1},)"
            R"({"externalId":"12","productId":3,"skuId":4}],"source":"ambrova"})");
  EXPECT_EQ(*products::links_payload({}), R"({"links":[],"source":"ambrova"})");
}

}  // namespace
