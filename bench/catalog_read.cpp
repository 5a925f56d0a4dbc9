// Reads a catalog of 100,000 goods (Cyrillic names, three barcodes each)
// from the fake SQL Server and reports goods per second and the peak
// resident memory of the process.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "ambrova/ambrova.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/test_support.hpp"

namespace {

constexpr const char* kPage =
    "SELECT TOP (@P2) ID, Name, Code, BarCode1, BarCode2, BarCode3 FROM dbo.Goods\n"
    "                 WHERE ID>@P1 AND ISNULL(Deleted,0)=0 ORDER BY ID";
constexpr std::int32_t kGoods = 100'000;

using fakes::TdsColumn;
using fakes::TdsType;
using fakes::TdsValue;

std::shared_ptr<const std::vector<std::vector<TdsValue>>> make_goods() {
  auto rows = std::make_shared<std::vector<std::vector<TdsValue>>>();
  for (std::int64_t id = 1; id <= kGoods; ++id) {
    const auto n = std::to_string(id);
    rows->push_back({id, "Молоко пастеризованное 3,2% № " + n, "МЛ-" + n, "460" + n,
                     "461" + n, "462" + n});
  }
  return rows;
}

void serve(fakes::FakeTdsServer& server) {
  auto goods = make_goods();
  server.on(kPage, [goods](const std::vector<fakes::TdsParam>& params) {
    const auto last = std::get<std::int32_t>(params.at(0).value);
    const auto top = static_cast<std::size_t>(std::get<std::int32_t>(params.at(1).value));
    fakes::TdsResultSet set;
    set.columns = {{"ID", TdsType::Int},           {"Name", TdsType::NVarChar},
                   {"Code", TdsType::NVarChar},    {"BarCode1", TdsType::NVarChar},
                   {"BarCode2", TdsType::NVarChar}, {"BarCode3", TdsType::NVarChar}};
    const auto from = static_cast<std::size_t>(std::max(last, 0));
    for (std::size_t i = from; i < goods->size() && set.rows.size() < top; ++i) {
      set.rows.push_back((*goods)[i]);
    }
    return fakes::TdsAnswer::rows(std::move(set));
  });
}

void CatalogRead(benchmark::State& state) {
  testing_support::TempDir dir;
  fakes::TestCa ca;
  auto options = fakes::certified_options(ca, {"127.0.0.1"});
  fakes::FakeTdsServer server(options);
  serve(server);
  config::Settings settings;
  settings.sql_host = "127.0.0.1";
  settings.sql_port = server.port();
  settings.sql_user = "sa";
  settings.sql_db = "Ambrova";
  settings.sql_ca_file = ca.write_cert(dir / "ca.pem").string();
  ambrova::HelperThreads helpers;
  fakes::MemorySecretStore store;
  store.put(config::secret_service, config::sql_password_account, "secret");

  std::size_t read = 0;
  for (auto _ : state) {
    auto goods = ambrova::read_catalog(settings, store, helpers, worker::Deadline::after(std::chrono::minutes(5)));
    if (!goods) {
      state.SkipWithError(goods.error().message.c_str());
      return;
    }
    read += goods->size();
    benchmark::DoNotOptimize(goods->data());
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetItemsProcessed(static_cast<std::int64_t>(read));
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(CatalogRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
