/*
 * Turns nanosecond instants into RFC 3339 text and back. Writing splits the count into whole
 * seconds and a fraction that is never negative, then formats both. Reading moves one position
 * through the text with two small helpers, gives up at the first mismatch, and joins seconds and
 * fraction only after a range check.
 */
#include "common/clock.hpp"

#include <fmt/format.h>

namespace common {

namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;

// The whole seconds at both ends of the type's range that hold every fraction.
constexpr std::int64_t first_second = SystemTime::min().time_since_epoch().count() / nanos_per_second;
// The 64-bit maximum is 9,223,372,036.854775807 seconds, so second 9,223,372,036 cannot hold
// .999999999 and the last one is 9,223,372,035. The lower end needs no such step, as a fraction
// only moves the count up from it.
constexpr std::int64_t last_second = SystemTime::max().time_since_epoch().count() / nanos_per_second - 1;

}  // namespace

std::string rfc3339_fraction(std::int64_t nanos) {
  if (nanos == 0) return {};
  // The coarsest unit is tried first: 120,000,000 gives .120, 1,500,000 gives .001500 and 1 gives
  // .000000001.
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string rfc3339_utc(SystemTime time) {
  using namespace std::chrono;
  // Split on the count itself: converting a floored day or second back to
  // nanoseconds would leave the type's range at its ends.
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t whole = count / nanos_per_second;
  std::int64_t nanos = count % nanos_per_second;
  // Division rounds toward zero, so instants before 1970 need a borrow: a count of -1 splits into
  // 0 and -1, and becomes second -1 with 999,999,999 nanoseconds, written 23:59:59.999999999.
  if (nanos < 0) {
    nanos += nanos_per_second;
    --whole;
  }
  const sys_seconds second{seconds{whole}};
  // Rounding down, not toward zero, keeps the time of day between 0 and 86,399 seconds before 1970
  // too.
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     rfc3339_fraction(nanos));
}

namespace {

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // The position moves only after all digits have matched; a failed read leaves it in place.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view allowed) {
  // Takes one character out of the allowed set, or fails at the end of the text.
  if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, "-")) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, "-")) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || !expect(text, pos, "Tt ")) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ":")) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ":")) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // The calendar check refuses dates such as 30 February. Second 60 is let in for leap seconds and
  // runs over into the next minute, so 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused, not rounded away.
      if (count == 9) return std::nullopt;
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos, ++count;
    }
    if (count == 0) return std::nullopt;
    // Pads to nanoseconds: .5 reads as 5 and takes eight more zeros, giving 500,000,000.
    for (; count < 9; ++count) nanos *= 10;
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    // The offset is mandatory; a text without one names no instant.
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const bool negative = text[pos++] == '-';
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ":")) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes{*oh * 60 + *om};
    // The sign covers hours and minutes together. The offset is subtracted below, so 12:00+03:00
    // becomes 09:00 UTC.
    if (negative) offset = -offset;
  }
  if (pos != text.size()) return std::nullopt;
  // Whole seconds of years 0 to 9999 fit easily; only the nanosecond count
  // could overflow, so the seconds are bounded before it is formed.
  const sys_seconds utc = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} - offset;
  const std::int64_t whole = utc.time_since_epoch().count();
  if (whole < first_second || whole > last_second) return std::nullopt;
  // The fraction counts forward from the whole second even before 1970, the same split that
  // rfc3339_utc makes.
  return SystemTime{nanoseconds{whole * nanos_per_second + nanos}};
}

}  // namespace common
