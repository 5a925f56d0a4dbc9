// Trimming white space from UTF-8 texts; telling UTF-8 from other bytes.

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

// A fault of the text found wherever it stands in a long ASCII run, within a
// word of eight bytes or across two, and a good character there passed.
TEST(IsUtf8, FindsAFaultAtEveryPlaceInAnAsciiRun) {
  struct Case {
    std::string piece;
    bool utf8;
  };
  const Case cases[] = {{"\x80", false},          {"\xC3", false},    {"\xED\xA0\x80", false},
                        {"\xF4\x90\x80\x80", false}, {"\xFF", false},    {"\xC0\xAF", false},
                        {"\xD1\x91", true},        {"\xE2\x80\x94", true}, {"\xF0\x9F\x98\x80", true},
                        {std::string(1, '\0'), true}, {"\x7F", true}};
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 17; ++at) {
      SCOPED_TRACE(testing::Message() << "piece of " << c.piece.size() << " bytes at " << at);
      const std::string text = std::string(at, 'a') + c.piece + std::string(17 - at, 'b');
      EXPECT_EQ(common::is_utf8(text), c.utf8);
    }
  }
}

}  // namespace
