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
  EXPECT_EQ(common::parse_rfc3339("2025-12-31T23:30:00-00:30"), utc);
  EXPECT_EQ(common::parse_rfc3339("2026-01-01t00:00:00z"), utc);
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-02-30T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z",
                          "2026-01-01T00:00:00.1234567890Z", "2026-01-01T00:00:00+0300",
                          "2026-01-01T00:00:00Z ", ""}) {
    EXPECT_FALSE(common::parse_rfc3339(bad)) << bad;
  }
}

}  // namespace
