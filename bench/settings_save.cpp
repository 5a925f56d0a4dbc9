// One save of a settings file of 8 MiB (20,000 links with long product names
// and 100,000 goods left out of the automatic links), checked to read back as
// saved; the floor writes the same bytes and puts the file in place.

#include "config/config.hpp"
#include "support/floor.hpp"
#include "support/harness.hpp"
#include "support/test_support.hpp"

namespace {

// The largest file the settings may be (a larger one is refused when read).
constexpr std::uintmax_t kSize = config::file_size_limit;

config::Settings with_names(const std::string& name) {
  config::Settings settings;
  for (std::int32_t id = 1; id <= 20'000; ++id) {
    const auto n = static_cast<std::uint64_t>(id);
    settings.mapping[id] = {n, n + 1'000'000, name + std::to_string(id)};
  }
  for (std::int32_t id = 1; id <= 100'000; ++id) settings.auto_link_excluded.insert(id);
  return settings;
}

std::size_t text_size(const config::Settings& settings) {
  auto text = config::detail::pretty_text(settings);
  bench::check(text.has_value(), "the settings have no text");
  return text->size();
}

// The settings with product names as long as makes their file just under the limit.
config::Settings largest() {
  const std::size_t bare = text_size(with_names(""));
  const std::size_t room = kSize - kSize / 64 - bare;
  return with_names(std::string(room / 20'000, 'x'));
}

}  // namespace

int main() {
  constexpr int kSaves = 3;
  testing_support::TempDir dir;
  const auto settings = largest();
  const auto path = dir / "settings.json";
  bool saved = true;
  const auto used = bench::measure([&] {
    for (int i = 0; i < kSaves; ++i) saved = saved && config::save_json(path, settings).has_value();
  });
  const auto size = std::filesystem::file_size(path);
  bench::check(size <= kSize && size > kSize - kSize / 16,
               "the settings file holds " + std::to_string(size) + " bytes, not just under 8 MiB");
  bench::check(saved, "a save failed");
  auto loaded = config::load_json<config::Settings>(path);
  bench::check(loaded.has_value() && *loaded == settings, "the saved settings do not read back as saved");

  const std::string bytes = testing_support::read_file(path);
  const auto floor = bench::measure([&] {
    for (int i = 0; i < kSaves; ++i) bench::replace_file(dir / "floor.json", bytes);
  });
  bench::row({"settings save, 8 MiB", used.cpu_ms / kSaves, "ms CPU", 30, floor.cpu_ms / kSaves, 4});
  bench::row({"settings save, 8 MiB (wall)", used.wall_ms / kSaves, "ms", std::nullopt, floor.wall_ms / kSaves});
  return 0;
}
