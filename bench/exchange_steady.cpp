// Steady-state exchanges against the fakes, where nothing is to be sent:
//   SteadyStock: 20,000 linked goods whose quantities all equal what the
//     service last accepted: one stock statement with the 20,000-ID list and
//     no stock request.
//   SteadyReserves: 2,500 listed FBS orders that all have their documents:
//     25 list requests, 2,500 file checks, no re-read, nothing written (25
//     full pages end with the "too many orders" message, as they must).
// Reported: the connector's own CPU time (the calling thread, which runs the
// whole exchange; the fakes answer on threads of their own), the wall time,
// the process's peak resident memory and its growth during the measured runs
// (the fakes' answers are built in the same process, so the growth is an
// upper bound of the connector's).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <memory>

#include "exchange/exchange.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/order_store.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "fakes/tarvik_service.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/test_support.hpp"

namespace {

constexpr std::int32_t kLinkedGoods = 20'000;
constexpr std::uint64_t kListedOrders = 2'500;
constexpr std::string_view kTooMany = "Слишком много FBS-заказов за период проверки";

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A fake SQL Server and a fake service with the settings, keychain and cabinet
// of a complete connection to both.
struct World {
  testing_support::TempDir dir;
  fakes::TestCa ca;
  std::unique_ptr<fakes::FakeTdsServer> sql;
  fakes::TarvikService service;
  ambrova::HelperThreads sql_helpers;
  fakes::MemorySecretStore keychain;
  config::Settings settings;

  World() {
    auto options = fakes::certified_options(ca, {"127.0.0.1"});
    sql = std::make_unique<fakes::FakeTdsServer>(options);
    keychain.put(config::secret_service, config::sql_password_account, "secret");
    settings.sql_host = "127.0.0.1";
    settings.sql_port = sql->port();
    settings.sql_user = "sa";
    settings.sql_db = "Ambrova";
    settings.sql_ca_file = ca.write_cert(dir / "ca.pem").string();
    settings.source_code = "SHOP1";
    settings.source_object = 7;
    settings.currency_id = 1;
    settings.cabinet_id = service.account.client_id;
    settings.organization_id = 5;
    settings.warehouse_id = 9;
    settings.export_sales = false;
  }

  [[nodiscard]] auth::Cabinet cabinet() const {
    return auth::Cabinet(common::Secret::from(service.account.access_token),
                         service.account.host_name + "/", service.client(), service.account.client_id);
  }

  common::Result<exchange::Summary> run() {
    return exchange::run_with_limit(cabinet(), settings, dir.path(), keychain, sql_helpers, {});
  }
};

// Runs the exchange once per iteration and reports the figures; `check`
// says what is wrong with a result, or nothing.
template <class Check>
void measure(benchmark::State& state, World& world, Check check) {
  if (auto warm = world.run(); check(warm)) {  // the first run also sets up the TLS sessions' caches
    state.SkipWithError(check(warm)->c_str());
    return;
  }
  const double rss_before = peak_rss_mib();
  double cpu_ms = 0;
  for (auto _ : state) {
    const double started = thread_cpu_ms();
    auto result = world.run();
    cpu_ms += thread_cpu_ms() - started;
    if (auto wrong = check(result)) {
      state.SkipWithError(wrong->c_str());
      return;
    }
  }
  state.counters["connector_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_growth_MiB"] = peak_rss_mib() - rss_before;
}

void SteadyStock(benchmark::State& state) {
  World world;
  world.settings.export_stock = true;
  fakes::StockTables tables(*world.sql);
  fakes::StockStore stock(world.service);
  exchange::State seeded;
  seeded.scope = world.settings.scope();
  tables.edit([&](fakes::StockTables::Data& d) {
    d.objects[7] = {"1", false};
    for (std::int32_t good = 1; good <= kLinkedGoods; ++good) {
      const auto sku = 1'000'000 + static_cast<std::uint64_t>(good);
      world.settings.mapping[good] = {500'000 + static_cast<std::uint64_t>(good), sku, {}};
      d.store.push_back({7, good, static_cast<double>(good % 500)});
      seeded.delivered_stock[sku] = good % 500;
    }
  });
  if (!exchange::save_state(exchange::state_path(world.dir.path(), world.settings), seeded)) {
    state.SkipWithError("state not saved");
    return;
  }
  measure(state, world, [&](const common::Result<exchange::Summary>& result) -> std::optional<std::string> {
    if (!result) return result.error().message;
    if (result->stock != 0 || !stock.bodies().empty()) return "a stock request was sent";
    if (tables.data().last_store_ids.size() != static_cast<std::size_t>(kLinkedGoods)) return "short ID list";
    return std::nullopt;
  });
  state.SetItemsProcessed(state.iterations() * kLinkedGoods);
}

void SteadyReserves(benchmark::State& state) {
  World world;
  world.settings.import_marketplace = true;
  world.settings.reserve_partner_id = 4;
  world.settings.reserve_user_id = 5;
  world.settings.mapping = {{1, {101, 201, {}}}};
  fakes::StockTables tables(*world.sql);
  tables.edit([](fakes::StockTables::Data& d) {
    d.objects[7] = {"1", false};
    d.partners[4] = {"77", false};
    d.users[5] = {"3", false};
    d.goods[1] = {"A-7", false};
  });
  fakes::OrderStore orders(world.service);
  const auto root = world.dir.path() / "reserve-review" / world.settings.scope();
  for (std::uint64_t id = 1; id <= kListedOrders; ++id) {
    orders.add({{"id", id}, {"type", "FBS"}, {"status", "CREATED"}, {"organizationId", 5},
                {"warehouseId", 9}, {"service", "OZON"},
                {"products", {{{"productId", 101}, {"quantity", 1}, {"price", 10.0}}}}});
    std::filesystem::create_directories(root / std::to_string(id));
    testing_support::write_file(root / std::to_string(id) / "Operations.xml", "written before");
  }
  measure(state, world, [&](const common::Result<exchange::Summary>& result) -> std::optional<std::string> {
    if (result || result.error().message != kTooMany) {
      return result ? std::string("25 full pages were accepted") : result.error().message;
    }
    for (const auto& request : world.service.requests()) {
      if (request.path.starts_with("/sb07/api/order/") && request.path != "/sb07/api/order/find") {
        return "an order was re-read";
      }
    }
    return std::nullopt;
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kListedOrders));
}

BENCHMARK(SteadyStock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(SteadyReserves)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
