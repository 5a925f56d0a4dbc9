// "links-{}.json" and "published-links-{}.json": a file that reads gives a
// value whose written text reads back as the same value.

#include "config/config.hpp"
#include "fuzz_support.hpp"

namespace {

template <class T>
void round_trip(std::string_view input) {
  auto value = common::json::parse_strict(input, common::json::last_wins_member<T>());
  if (!value) return;
  auto record = common::json::Record<T>::read(*value);
  if (!record) return;
  auto text = config::detail::pretty_text(*record);
  fuzz::check(text.has_value(), "a value read can be written");
  auto again = common::json::parse_strict(*text, common::json::last_wins_member<T>());
  fuzz::check(again.has_value(), "the written text is strict JSON");
  fuzz::check(common::json::Record<T>::read(*again) == record, "the written value reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  round_trip<config::ProductLinks>(input);
  round_trip<std::string>(input);
  return 0;
}
