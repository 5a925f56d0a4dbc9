// Retail sales of 5 lines each sent by one exchange, with a state that holds
// what a shop's state holds (20,000 delivered SKUs), twice: against a service
// that keeps its connections open, and against one that closes each
// connection after its fifth request. Checked: the exchange counted every
// sale and the service created each one as a RETAIL order.
//
// Two floors: one that keeps the connector's guarantees (each POST on a new
// connection that resumes the session, a durable save of the state file
// after each sale), which the goal is set against; and the bare one (the
// requests on a kept connection, nothing saved).
//
//   sales_exchange [SALES]   (1,000 by default)

#include <cstdlib>
#include <set>

#include "exchange/exchange.hpp"
#include "exchange/object_record.hpp"
#include "fakes/order_store.hpp"
#include "fakes/sales_tables.hpp"
#include "support/world.hpp"

namespace {

using bench::Value;

constexpr int kLines = 5;

bench::FakeProcess::Answerer serve(std::size_t requests_per_connection, int sales) {
  auto world = std::make_shared<bench::FakeWorld>(requests_per_connection);
  auto tables = std::make_shared<fakes::SalesTables>(*world->sql);
  auto orders = std::make_shared<fakes::OrderStore>(*world->service);
  tables->add_object(7);
  for (int acct = 1; acct <= sales; ++acct) {
    std::vector<fakes::SaleItem> items;
    for (int line = 1; line <= kLines; ++line) items.push_back({line, 1.0 + line, 99.99 + line, 5.0, 1});
    tables->add_sale(7, acct, {2024, 3, 1, 10, acct % 60, acct % 60}, items);
  }
  return [world, orders](const Value& question) {
    if (auto common = world->answer(question)) return *common;
    if (question.value("op", "") == "connections") {
      // The connection of each request from the "from"-th on, as the service numbered them.
      const auto requests = world->service->requests();
      Value items = Value::array();
      for (std::size_t i = question.at("from").get<std::size_t>(); i < requests.size(); ++i) {
        items.push_back(requests[i].connection);
      }
      return Value{{"items", std::move(items)}};
    }
    if (question.value("op", "") == "orders") {
      std::size_t retail = 0;
      for (const auto& order : orders->orders()) retail += order.value("type", "") == "RETAIL" ? 1 : 0;
      return Value{{"retail", retail}};
    }
    return Value::object();
  };
}

struct Figure {
  double cpu_ms_per_sale = 0;
  double floor_ms_per_sale = 0;      // with the guarantees
  double bare_floor_ms_per_sale = 0;  // without them
};

// The records of a connection that ran here last, as an earlier run leaves
// them: the state's cursor and stock stand.
void write_records(const std::filesystem::path& data, const config::Settings& settings) {
  exchange::ObjectRecord object;
  object.last_scope = settings.scope();
  object.scopes[object.last_scope] = object.sales_sequence;
  bench::check(config::save_json(exchange::object_record_path(data, settings), object).has_value(),
               "the object record was not saved");
  const exchange::WarehouseRecord warehouse{settings.scope()};
  bench::check(config::save_json(exchange::warehouse_record_path(data, settings), warehouse).has_value(),
               "the warehouse record was not saved");
}

// Each POST came first on a connection of its own, which resumed the
// session (the first one may open the run's first session). `connections`
// numbers the connection of each request: a port may serve again once its
// connection closed, so ports do not tell connections apart.
void check_new_connections(const Value& requests, const Value& connections, int sales) {
  const auto& items = requests.at("items");
  bench::check(connections.at("items").size() == items.size(), "the service numbered another count of requests");
  std::set<std::uint64_t> used;
  int posts = 0;
  int resumed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& request = items.at(i);
    const auto connection = connections.at("items").at(i).get<std::uint64_t>();
    if (request.at("method") == "POST") {
      ++posts;
      resumed += request.at("tls_resumed").get<bool>() ? 1 : 0;
      bench::check(!used.contains(connection), "a POST went on a connection used before");
    }
    used.insert(connection);
  }
  bench::check(posts == sales, "the exchange sent " + std::to_string(posts) + " POSTs for " + std::to_string(sales) + " sales");
  bench::check(resumed >= posts - 1, "only " + std::to_string(resumed) + " of " + std::to_string(posts) +
                                         " POSTs resumed the session");
}

Figure run(bench::FakeProcess& fakes, int sales) {
  bench::Connector connector(fakes);
  auto settings = connector.settings();
  settings.export_sales = true;
  settings.export_stock = false;
  for (std::int32_t good = 1; good <= kLines; ++good) {
    settings.mapping[good] = {static_cast<std::uint64_t>(100 + good), static_cast<std::uint64_t>(200 + good), {}};
  }
  const auto data = connector.dir / "data";
  exchange::State state;
  state.scope = settings.scope();
  state.sales_cursor = 0;
  for (std::uint64_t sku = 1; sku <= 20'000; ++sku) state.delivered_stock.set(1'000'000 + sku, static_cast<std::int32_t>(sku % 500));
  const auto path = exchange::state_path(data, settings);
  std::filesystem::create_directories(path.parent_path());
  bench::check(exchange::save_state(path, state).has_value(), "the state was not saved");
  write_records(data, settings);

  const std::size_t calls_from = connector.call_count();
  const std::size_t requests_from = connector.request_count();
  common::Result<exchange::Summary> summary = common::fail("not run");
  const auto used = bench::measure(
      [&] { summary = exchange::run_with_limit(connector.cabinet(), settings, data, connector.keychain, connector.sql_helpers, {}); });
  bench::check(summary.has_value(), summary ? "" : summary.error().message);
  bench::check(summary->sales == static_cast<std::uint64_t>(sales),
               "the exchange sent " + std::to_string(summary->sales) + " of " + std::to_string(sales) + " sales");
  const auto created = fakes.ask({{"op", "orders"}}).at("retail").get<int>();
  bench::check(created == sales, "the service created " + std::to_string(created) + " of " + std::to_string(sales) + " sales");
  const Value calls = connector.calls(calls_from);
  const Value requests = connector.requests(requests_from);
  check_new_connections(requests, fakes.ask({{"op", "connections"}, {"from", requests_from}}), sales);
  const auto rows = static_cast<std::size_t>(sales * kLines);
  const auto floor = bench::floor_of(connector, calls, requests, rows,
                                     {.new_connection_per_post = true,
                                      .saved_file = connector.dir / "floor-state.json",
                                      .saved = bench::read_all(path.string())});
  const auto bare = bench::floor_of(connector, calls, requests, rows);
  return {used.cpu_ms / sales, floor.cpu_ms / sales, bare.cpu_ms / sales};
}

}  // namespace

int main(int argc, char** argv) {
  const int sales = argc > 1 ? std::atoi(argv[1]) : 1'000;
  bench::check(sales > 0, "usage: sales_exchange [SALES]");
  // Both fakes' processes start before the connector starts any thread.
  bench::FakeProcess kept([sales] { return serve(bench::kept_connections, sales); });
  bench::FakeProcess closing([sales] { return serve(5, sales); });
  testing_support::TempDir config;
  bench::use_private_sql_client(config / "client");
  const std::string count = std::to_string(sales) + " sales";
  const Figure on_kept = run(kept, sales);
  bench::row({.figure = "one retail sale, kept connection (" + count + ")",
              .value = on_kept.cpu_ms_per_sale,
              .unit = "ms CPU",
              .floor = on_kept.floor_ms_per_sale,
              .ratio_goal = 1.25});
  bench::row({.figure = "one retail sale, kept connection, floor without a save or a new connection",
              .value = on_kept.cpu_ms_per_sale,
              .unit = "ms CPU",
              .floor = on_kept.bare_floor_ms_per_sale});
  const Figure on_closing = run(closing, sales);
  bench::row({.figure = "one retail sale, every 5th request closes (" + count + ")",
              .value = on_closing.cpu_ms_per_sale,
              .unit = "ms CPU",
              .floor = on_closing.floor_ms_per_sale});
  return 0;
}
