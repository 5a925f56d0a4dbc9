// One exchange of 10 batches of 100 retail sales of 5 lines each against the
// fake SQL Server and the fake Tarvik service, reporting the time per sale that
// the connector itself spends and the peak resident memory of the process.
//
// How the fakes' own work is left out: the fakes answer from data built before
// the timing starts (a result set per batch, an order answer per sale), and
// every handler measures its own time, which is subtracted from the wall time
// of the run ("connector_us_per_sale"). What stays in the figure besides the
// connector: the fake servers' TLS and protocol framing on the loopback
// interface, so it is an upper bound. "thread_cpu_us_per_sale" is the CPU time
// of the thread that ran the exchange (the SQL driver's helper threads are not
// in it); "wall_us_per_sale" is everything, fakes included.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>
#include <map>

#include "ambrova/ambrova.hpp"
#include "exchange/exchange.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/sales_tables.hpp"
#include "fakes/tarvik_service.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/test_support.hpp"

namespace {

using common::json::Value;
using fakes::TdsType;

constexpr int kBatches = 10;
constexpr int kPerBatch = 100;
constexpr int kLines = 5;

using Clock = std::chrono::steady_clock;

// Adds the time of its scope to a shared total.
class HandlerTimer {
 public:
  explicit HandlerTimer(std::atomic<std::int64_t>& total) : total_(total), start_(Clock::now()) {}
  ~HandlerTimer() {
    total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  }

 private:
  std::atomic<std::int64_t>& total_;
  Clock::time_point start_;
};

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

config::Settings connection(const fakes::FakeTdsServer& server, const std::string& ca_file,
                            std::uint64_t cabinet) {
  config::Settings s;
  s.sql_host = "127.0.0.1";
  s.sql_port = server.port();
  s.sql_user = "sa";
  s.sql_db = "Ambrova";
  s.sql_ca_file = ca_file;
  s.source_code = "SHOP1";
  s.source_object = 7;
  s.currency_id = 1;
  s.cabinet_id = cabinet;
  s.organization_id = 5;
  s.warehouse_id = 9;
  for (std::int32_t good = 1; good <= kLines; ++good) {
    s.mapping[good] = {static_cast<std::uint64_t>(100 + good), static_cast<std::uint64_t>(200 + good), {}};
  }
  return s;
}

// The result set of each batch, keyed by the cursor it is asked with.
std::map<std::int32_t, fakes::TdsResultSet> batches() {
  std::map<std::int32_t, fakes::TdsResultSet> out;
  std::int32_t id = 0;
  for (int b = 0; b < kBatches; ++b) {
    fakes::TdsResultSet set{{{"LastId", TdsType::Int}, {"Acct", TdsType::Int}, {"GoodID", TdsType::Int},
                             {"Qtty", TdsType::Float}, {"PriceOut", TdsType::Float},
                             {"Discount", TdsType::Float}, {"CurrencyID", TdsType::Int},
                             {"SaleDate", TdsType::DateTime2}},
                            {}};
    const std::int32_t cursor = id;
    for (int s = 0; s < kPerBatch; ++s) {
      const std::int32_t acct = b * kPerBatch + s + 1;
      const std::int32_t last = id + kLines;
      for (int line = 1; line <= kLines; ++line) {
        set.rows.push_back({std::int64_t{last}, std::int64_t{acct}, std::int64_t{line}, 1.0 + line,
                            99.99 + line, 5.0, std::int64_t{1}, fakes::TdsDate{2024, 3, 1, 10, 15, s % 60, 0}});
      }
      id = last;
    }
    out[cursor] = std::move(set);
  }
  return out;
}

void SalesExchange(benchmark::State& state) {
  testing_support::TempDir dir;
  fakes::TestCa ca;
  auto options = fakes::certified_options(ca, {"127.0.0.1"});
  fakes::FakeTdsServer server(options);
  fakes::TarvikService service;
  const auto settings = connection(server, ca.write_cert(dir / "ca.pem").string(), service.account.client_id);
  std::atomic<std::int64_t> fake_ns{0};

  const auto sets = std::make_shared<std::map<std::int32_t, fakes::TdsResultSet>>(batches());
  const auto object = fakes::TdsAnswer::rows({{{"ID", TdsType::Int}}, {{std::int64_t{7}}}});
  server.on(fakes::object_statement(), [&fake_ns, object](const auto&) {
    HandlerTimer timer(fake_ns);
    return object;
  });
  server.on(fakes::sale_batch_statement(), [&fake_ns, sets](const std::vector<fakes::TdsParam>& params) {
    HandlerTimer timer(fake_ns);
    auto it = sets->find(std::get<std::int32_t>(params.at(2).value));
    return fakes::TdsAnswer::rows(it == sets->end() ? fakes::TdsResultSet{} : it->second);
  });

  // Each order as the service stores it, built from what the connector will send.
  auto answers = std::make_shared<std::map<std::string, fakes::ScriptedAnswer>>();
  for (int acct = 1; acct <= kBatches * kPerBatch; ++acct) {
    Value products = Value::array();
    for (int line = 1; line <= kLines; ++line) {
      const double price = std::round((99.99 + line) * 0.95 * 100) / 100;
      products.push_back({{"price", price}, {"productId", 100 + line}, {"quantity", 1 + line}});
    }
    const std::string id = "AW-SHOP1-7-" + std::to_string(acct);
    (*answers)[id] = fakes::ScriptedAnswer::json(
        200, {{"id", acct}, {"externalOrderId", id}, {"type", "RETAIL"}, {"status", "FINISHED"},
              {"organizationId", 5}, {"warehouseId", 9}, {"products", std::move(products)}});
  }
  const auto empty_page = fakes::ScriptedAnswer::json(200, {{"rows", Value::array()}});
  service.add_handler([&fake_ns, answers, empty_page](const fakes::LoggedRequest& request)
                          -> std::optional<fakes::ScriptedAnswer> {
    HandlerTimer timer(fake_ns);
    if (request.path == "/sb07/api/order/find") return empty_page;
    if (request.method != "POST" || request.path != "/sb07/api/order/") return std::nullopt;
    const auto key = request.body.find("\"externalOrderId\":\"");
    if (key == std::string::npos) return std::nullopt;
    const auto from = key + 19;
    auto it = answers->find(request.body.substr(from, request.body.find('"', from) - from));
    if (it == answers->end()) return std::nullopt;
    return it->second;
  });

  ambrova::HelperThreads sql_helpers;
  fakes::MemorySecretStore keychain;
  keychain.put(config::secret_service, config::sql_password_account, "secret");
  const auth::Cabinet cabinet(common::Secret::from(service.account.access_token),
                              service.account.host_name + "/", service.client(), service.account.client_id);

  double connector_seconds = 0;
  double wall_seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t sales = 0;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    testing_support::TempDir data;
    exchange::State fresh;
    fresh.scope = settings.scope();
    fresh.sales_cursor = 0;
    if (!exchange::save_state(exchange::state_path(data.path(), settings), fresh)) {
      state.SkipWithError("state not written");
      return;
    }
    fake_ns = 0;
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    auto summary = exchange::run_with_limit(cabinet, settings, data.path(), keychain, sql_helpers, {});
    const std::chrono::duration<double> wall = Clock::now() - start;
    cpu_seconds += thread_cpu_seconds() - cpu_start;
    if (!summary || summary->sales != kBatches * kPerBatch || !summary->limited) {
      state.SkipWithError(summary ? "not every sale was sent" : summary.error().message.c_str());
      return;
    }
    const double own = wall.count() - static_cast<double>(fake_ns.load()) / 1e9;
    state.SetIterationTime(own);
    connector_seconds += own;
    wall_seconds += wall.count();
    sales += summary->sales;
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double per = static_cast<double>(sales);
  state.counters["connector_us_per_sale"] = connector_seconds * 1e6 / per;
  state.counters["wall_us_per_sale"] = wall_seconds * 1e6 / per;
  state.counters["thread_cpu_us_per_sale"] = cpu_seconds * 1e6 / per;
  state.counters["peak_rss_MiB_before"] = static_cast<double>(before.ru_maxrss) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
}

BENCHMARK(SalesExchange)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
