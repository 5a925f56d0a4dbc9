#pragma once
// Time texts shared by the journal and the exchange state.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only
// when the sub-second part is not zero (the shortest of these that is exact), then "Z".
std::string rfc3339_utc(SystemTime time);

// Reads RFC 3339 date-time text with any UTC offset ("Z", "z" or "+hh:mm"),
// a "T", "t" or blank between date and time, and up to 9 fraction digits.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace common
