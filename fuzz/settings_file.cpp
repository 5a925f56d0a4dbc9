// "settings.json" as the local store reads it: a file that reads gives a
// record whose written text reads back as the same record, and the checks
// and derived keys take any record read.

#include "config/config.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = common::json::parse_strict(fuzz::text(data, size),
                                            common::json::last_wins_member<config::Settings>());
  if (!value) return 0;
  auto settings = common::json::Record<config::Settings>::read(*value);
  if (!settings) return 0;
  (void)settings->validate_connection();
  (void)settings->validate_links();
  (void)settings->scope();
  (void)settings->catalog_key();
  auto text = config::detail::pretty_text(*settings);
  fuzz::check(text.has_value(), "a record read can be written");
  auto again = common::json::parse_strict(*text, common::json::last_wins_member<config::Settings>());
  fuzz::check(again.has_value(), "the written text is strict JSON");
  fuzz::check(common::json::Record<config::Settings>::read(*again) == settings,
              "the written record reads back equal");
  return 0;
}
