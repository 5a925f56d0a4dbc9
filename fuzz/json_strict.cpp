// The strict JSON layer: any bytes either refuse or give a value whose
// compact and pretty texts read back as the same value, and the one-pass
// pretty writer gives the pretty dump's bytes.

#include "common/json.hpp"
#include "support/json_feed.hpp"
#include "fuzz_support.hpp"

namespace {

using common::json::Ordered;
using common::json::Value;

using testing_support::feed;

bool has_float(const Value& value) {
  if (value.is_number_float()) return true;
  if (value.is_object() || value.is_array()) {
    for (const auto& member : value) {
      if (has_float(member)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto value = common::json::parse_strict(input);
  auto merged = common::json::parse_strict(input, "mapping");
  // Allowing repeats in one member can only accept more texts.
  fuzz::check(!value || merged, "a text read strictly is read with a member merged");
  if (!value) return 0;
  fuzz::check(*merged == *value, "without repeats both reads agree");

  auto compact = common::json::dump_compact(*value);
  fuzz::check(compact.has_value(), "a value read from the text can be written");
  fuzz::check(common::json::parse_strict(*compact) == value, "the compact text reads back");

  // Floats are written by the library only; the writer takes the other types.
  if (has_float(*value)) return 0;
  const Ordered ordered = *value;
  common::json::PrettyWriter writer;
  feed(*value, writer);
  fuzz::check(std::move(writer).finish() == common::json::dump_pretty(ordered),
              "the pretty writer matches the pretty dump");
  return 0;
}
