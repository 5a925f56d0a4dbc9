// The date-times of the state file: any text either refuses or gives an
// instant whose UTC text reads back as the same instant.

#include "common/clock.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto time = common::parse_rfc3339(fuzz::text(data, size));
  if (!time) return 0;
  const std::string text = common::rfc3339_utc(*time);
  fuzz::check(common::parse_rfc3339(text) == time, "the UTC text reads back");
  return 0;
}
