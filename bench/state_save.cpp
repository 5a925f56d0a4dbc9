// One save of the exchange state of a shop that has delivered 20,000 SKUs,
// checked to read back as saved; the floor writes the same bytes to a file
// and puts it in place as a save must (write, flush to disk, rename).

#include "exchange/exchange.hpp"
#include "support/floor.hpp"
#include "support/harness.hpp"
#include "support/test_support.hpp"

int main() {
  constexpr int kSaves = 5;
  testing_support::TempDir dir;
  config::Settings settings;
  settings.sql_host = "127.0.0.1";
  settings.sql_db = "Ambrova";
  settings.source_code = "SHOP1";
  settings.source_object = 7;
  exchange::State state;
  state.scope = settings.scope();
  state.sales_cursor = 1'234'567;
  for (std::uint64_t sku = 1; sku <= 20'000; ++sku) state.delivered_stock.set(1'000'000 + sku * 7, static_cast<std::int32_t>(sku % 500));
  const auto path = exchange::state_path(dir.path(), settings);
  std::filesystem::create_directories(path.parent_path());

  bool saved = true;
  const auto used = bench::measure([&] {
    for (int i = 0; i < kSaves; ++i) saved = saved && exchange::save_state(path, state).has_value();
  });
  bench::check(saved, "a save failed");
  auto loaded = exchange::load_state(dir.path(), settings);
  bench::check(loaded.has_value() && loaded->state == state, "the saved state does not read back as saved");
  bench::check(loaded->state.delivered_stock.size() == 20'000, "the state does not hold 20,000 SKUs");

  const std::string bytes = testing_support::read_file(path);
  const auto floor = bench::measure([&] {
    for (int i = 0; i < kSaves; ++i) bench::replace_file(dir / "floor.json", bytes);
  });
  bench::row({"state save, 20,000 SKUs", used.cpu_ms / kSaves, "ms CPU", 2, floor.cpu_ms / kSaves});
  bench::row({"state save, 20,000 SKUs (wall)", used.wall_ms / kSaves, "ms", std::nullopt, floor.wall_ms / kSaves});
  return 0;
}
