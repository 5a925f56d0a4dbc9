/*
 * Checks the conversion between time points and RFC 3339 text in both directions. The first group
 * writes an instant and reads the same text back, the second gives offsets and malformed text to
 * the parser alone, and the last two probe the ends of what a signed 64-bit count of nanoseconds
 * can hold. Expected results are literal texts, so a mistake shared by writer and parser can't
 * cancel out.
 */
#include <gtest/gtest.h>

#include "common/clock.hpp"

namespace {

using namespace std::chrono;

TEST(Rfc3339, WritesTheShortestExactFraction) {
  const common::SystemTime base = sys_days{2026y / 12 / 19} + 4h + 5min + 6s;
  struct Case {
    nanoseconds sub;
    const char* text;
  };
  // The fraction grows in groups of three digits: 5us takes six and 100ns takes nine, so zeros
  // that complete a group stay.
  const Case cases[] = {
      {0ns, "2026-12-19T04:05:06Z"},
      {481ms, "2026-12-19T04:05:06.481Z"},
      {5us, "2026-12-19T04:05:06.000005Z"},
      {123456789ns, "2026-12-19T04:05:06.123456789Z"},
      {100ns, "2026-12-19T04:05:06.000000100Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::rfc3339_utc(base + c.sub), c.text);
    EXPECT_EQ(common::parse_rfc3339(c.text), base + c.sub) << c.text;
  }
}

TEST(Rfc3339, ReadsOffsetsAndRefusesMalformedText) {
  const common::SystemTime utc = sys_days{2026y / 1 / 1} + 0h;
  EXPECT_EQ(common::parse_rfc3339("2026-01-01T03:00:00+03:00"), utc);
  // Half an hour is added to 23:30, which carries the result over midnight into the next year.
  EXPECT_EQ(common::parse_rfc3339("2025-12-31T23:30:00-00:30"), utc);
  EXPECT_EQ(common::parse_rfc3339("2026-01-01t00:00:00z"), utc);
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-02-30T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z",
                          "2026-01-01T00:00:00.1234567890Z", "2026-01-01T00:00:00+0300",
                          "2026-01-01T00:00:00Z ", ""}) {
    EXPECT_FALSE(common::parse_rfc3339(bad)) << bad;
  }
}

TEST(Rfc3339, ReadsOnlyInstantsTheTimeTypeHolds) {
  struct Case {
    const char* text;
    bool read;
  };
  // The range is judged after the offset is applied: 03:12:44+03:00 is 00:12:44 UTC and fits,
  // while 00:12:44+00:01 is 00:11:44 UTC and doesn't.
  const Case cases[] = {
      {"1677-09-21T00:12:44Z", true},            // first whole second of the range
      {"1677-09-21T00:12:43.999999999Z", false},
      {"1677-09-21T03:12:44+03:00", true},
      {"1677-09-20T23:12:44-01:00", true},
      {"1677-09-21T00:12:44+00:01", false},
      {"2262-04-11T23:47:15.999999999Z", true},  // last whole second, every fraction
      {"2262-04-11T23:47:16Z", false},
      {"2262-04-12T02:47:15+03:00", true},
      {"2262-04-11T23:47:15-00:01", false},
      {"2426-01-01T03:00:00+03:00", false},
      {"9999-12-31T23:59:60-23:59", false},
      {"0000-01-01T00:00:00+23:59", false},
      {"1000-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    auto parsed = common::parse_rfc3339(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.text;
  }
  // Both ends are written back as they were read.
  for (const char* edge : {"1677-09-21T00:12:44Z", "2262-04-11T23:47:15.999999999Z"}) {
    auto parsed = common::parse_rfc3339(edge);
    ASSERT_TRUE(parsed) << edge;
    EXPECT_EQ(common::rfc3339_utc(*parsed), edge);
  }
}

TEST(Rfc3339, WritesTheWholeRangeOfTheType) {
  // Both extremes lie in the partial seconds just outside the whole seconds that the parser
  // accepts, so only the writer is checked with them.
  EXPECT_EQ(common::rfc3339_utc(common::SystemTime::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(common::rfc3339_utc(common::SystemTime::max()), "2262-04-11T23:47:16.854775807Z");
  // A negative count must be rounded down to the earlier second; truncating towards zero would
  // give second 00 and a negative fraction.
  EXPECT_EQ(common::rfc3339_utc(common::SystemTime{} - 1ns), "1969-12-31T23:59:59.999999999Z");
}

}  // namespace
