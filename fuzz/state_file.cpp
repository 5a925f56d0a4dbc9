// The exchange state file: a file that reads gives a state whose written
// text reads back as the same state.

#include "config/config.hpp"
#include "exchange/state.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = common::json::parse_strict(fuzz::text(data, size));
  if (!value) return 0;
  auto state = common::json::Record<exchange::State>::read(*value);
  if (!state) return 0;
  auto text = config::detail::pretty_text(*state);
  fuzz::check(text.has_value(), "a state read can be written");
  auto again = common::json::parse_strict(*text);
  fuzz::check(again.has_value(), "the written text is strict JSON");
  fuzz::check(common::json::Record<exchange::State>::read(*again) == state,
              "the written state reads back equal");
  return 0;
}
