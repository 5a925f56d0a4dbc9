// Trimming white space from UTF-8 texts.

#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace {

TEST(TrimWhiteSpace, TakesEveryWhiteSpaceAtBothEndsAndNothingElse) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Each white space above U+007F, and characters whose encodings begin
  // or end with the same bytes as one.
  const std::string white[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028",
                               "\u2029", "\u202f", "\u205f", "\u3000", "\t", "\n", "\v", "\f", "\r", " "};
  const std::string kept[] = {"\u00a9", "\u00c2", "\u1681", "\u200b", "\u2060", "\u3001", "\u20ac",
                              "\u0420", "\u043e", "x", "\x85", "\xc2", "\xe2\x80", "\xff"};
  std::vector<Case> cases = {{"", ""}, {" \t ", ""}, {"Молоко 3,2%", "Молоко 3,2%"},
                             {"\u3000 Молоко\u00a0 \u2028", "Молоко"}, {" a b ", "a b"}};
  for (const auto& w : white) {
    cases.push_back({w + "ab" + w, "ab"});
    cases.push_back({w + w, ""});
    for (const auto& k : kept) cases.push_back({w + k + w, k});
  }
  for (const auto& k : kept) cases.push_back({k + " " + k, k + " " + k});
  for (const Case& c : cases) {
    EXPECT_EQ(common::trim_white_space(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
