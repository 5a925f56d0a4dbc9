#pragma once
// Time texts shared by the journal and the exchange state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only
// when the sub-second part is not zero (the shortest of these that is exact), then "Z".
// Any value of the type is written.
std::string rfc3339_utc(SystemTime time);

// The fraction part of such a text for 0 to 999,999,999 nanoseconds: empty
// for zero, else "." and 3, 6 or 9 digits, the fewest that are exact.
std::string rfc3339_fraction(std::int64_t nanos);

// Reads RFC 3339 date-time text with any UTC offset ("Z", "z" or "+hh:mm"),
// a "T", "t" or blank between date and time, and up to 9 fraction digits.
// Nothing when the instant lies outside the whole seconds a SystemTime holds
// (about 1677-09-21 to 2262-04-11 in UTC).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace common
