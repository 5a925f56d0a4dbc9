// Figures for the settings work done on every minute cycle: the links check
// over the largest allowed mapping, and a settings file of that size read back.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.hpp"

namespace {

// No two links share an ID, a first number or an SKU: good 1 has 1 and 1,000,001, good 20,000 has
// 20,000 and 1,020,000. The excluded set also contains the linked goods.
config::Settings largest() {
  config::Settings settings;
  for (std::int32_t id = 1; id <= 20'000; ++id) {
    const auto n = static_cast<std::uint64_t>(id);
    settings.mapping[id] = {n, n + 1'000'000, "Товар " + std::to_string(id)};
  }
  for (std::int32_t id = 1; id <= 100'000; ++id) settings.auto_link_excluded.insert(id);
  return settings;
}

void ValidateLinks(benchmark::State& state) {
  // Built before the loop, so that the time shown is of the check and not of filling the
  // containers.
  const auto settings = largest();
  for (auto _ : state) benchmark::DoNotOptimize(settings.validate_links());
}
BENCHMARK(ValidateLinks)->Unit(benchmark::kMillisecond);

void LoadLargestSettings(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
  // mkdtemp writes the real name over the six X characters, so the string must be writable and
  // holds the true folder afterwards.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto path = std::filesystem::path(folder) / "settings.json";
  if (!config::save_json(path, largest())) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(config::load_json<config::Settings>(path));
  // The size must be read before the folder is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(LoadLargestSettings)->Unit(benchmark::kMillisecond);

// The largest mapping with labels long enough for a file just under the 8 MiB limit.
config::Settings largest_file() {
  // Each label is 220 characters plus the ID, so from 221 to 225 bytes. Over 20,000 links that
  // makes 4,488,894 bytes of labels.
  config::Settings settings = largest();
  for (auto& [id, product] : settings.mapping) product.label = std::string(220, 'x') + std::to_string(id);
  return settings;
}

void SaveSettings8MiB(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto path = std::filesystem::path(folder) / "settings.json";
  const auto settings = largest_file();
  for (auto _ : state) {
    // After SkipWithError the loop has to be left by hand. A break, unlike a return, still reaches
    // the removal of the folder.
    if (auto saved = config::save_json(path, settings); !saved) {
      state.SkipWithError(saved.error().message.c_str());
      break;
    }
  }
  // With an error_code, file_size does not throw when a failed save left no file, so the cleanup
  // below still runs.
  std::error_code error;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, error));
  std::filesystem::remove_all(folder);
}
BENCHMARK(SaveSettings8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
