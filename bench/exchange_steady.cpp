// A shop with 20,000 linked goods, against fakes that keep their connections:
//   first stock upload: the state knows no delivered quantity, so all 20,000
//     go out in stock requests (checked: each SKU's quantity arrived, the
//     exchange counted 20,000);
//   steady tick: the worker's minute cycle (session check, exchange, links
//     publication) with the state holding all 20,000 delivered SKUs and
//     nothing changed (checked per tick: one stock statement with the whole
//     ID list, no stock and no links request).
// The floors repeat the statements and requests of the measured work and
// decode the stock rows they read; the upload's also saves a state file of
// the connector's size durably after each stock request, as the connector must.
// The tick's goal is set against the floor that, as each exchange must, opens
// a new SQL connection per tick; the floor that keeps one SQL connection for
// all ticks is printed beside it. Each tick figure is the best of 3 rounds.

#include <stop_token>

#include "messages/events.hpp"
#include "exchange/exchange.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/world.hpp"
#include "worker/worker.hpp"

namespace {

using bench::Value;

constexpr std::int32_t kLinked = 20'000;
constexpr int kTicks = 5;
// The tick figure and its floors are each the best of this many rounds of kTicks.
constexpr int kRounds = 3;

// Good 1 becomes SKU 1,000,001 and good 20,000 becomes 1,020,000. No two goods share an SKU, so
// the service must end up holding exactly kLinked entries.
std::uint64_t sku_of(std::int32_t good) { return 1'000'000 + static_cast<std::uint64_t>(good); }
// Quantities run from 0 to 499: good 499 has 499 and good 500 has 0. The 40 multiples of 500 have
// a zero quantity, which must still arrive.
std::int32_t quantity_of(std::int32_t good) { return good % 500; }

// Builds the fakes and fills object 7 with one stock row for each good. The returned answerer
// holds all three shared pointers, which keeps the fakes alive for as long as questions come.
bench::FakeProcess::Answerer serve() {
  auto world = std::make_shared<bench::FakeWorld>();
  auto tables = std::make_shared<fakes::StockTables>(*world->sql);
  auto stock = std::make_shared<fakes::StockStore>(*world->service);
  tables->edit([](fakes::StockTables::Data& d) {
    d.objects[7] = {"1", false};
    for (std::int32_t good = 1; good <= kLinked; ++good) d.store.push_back({7, good, double(quantity_of(good))});
  });
  return [world, tables, stock](const Value& question) {
    // The world's own questions are tried first; "stock" is reached only when the world has no
    // answer.
    if (auto common = world->answer(question)) return *common;
    if (question.value("op", "") == "stock") {
      Value held = Value::object();
      for (const auto& [sku, quantity] : stock->stock("9")) held[std::to_string(sku)] = quantity;
      // Besides the quantities, the answer tells how many IDs the latest stock statement listed,
      // which main() compares with kLinked after the ticks.
      return Value{{"held", std::move(held)}, {"last_ids", tables->data().last_store_ids.size()}};
    }
    return Value::object();
  };
}

// The path is compared by its beginning, so whatever follows the prefix does not matter, while the
// method must match exactly.
std::size_t count_path(const Value& requests, const std::string& method, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& r : requests.at("items")) {
    if (r.at("method") == method && r.at("path").get<std::string>().starts_with(prefix)) ++n;
  }
  return n;
}

std::size_t count_statement(const Value& calls, const std::string& statement) {
  std::size_t n = 0;
  for (const auto& c : calls.at("items")) n += c.at("statement") == statement ? 1 : 0;
  return n;
}

}  // namespace

int main() {
  bench::FakeProcess fakes(serve);
  bench::Connector connector(fakes);
  bench::use_private_sql_client(connector.dir / "client");
  auto settings = connector.settings();
  settings.enabled = true;
  settings.export_stock = true;
  settings.export_sales = false;
  for (std::int32_t good = 1; good <= kLinked; ++good) {
    settings.mapping[good] = {500'000 + static_cast<std::uint64_t>(good), sku_of(good), "Товар " + std::to_string(good)};
  }
  const auto data = connector.dir / "data";
  std::filesystem::create_directories(data);

  // The first upload.
  std::size_t calls_from = connector.call_count();
  std::size_t requests_from = connector.request_count();
  common::Result<exchange::Summary> upload = common::fail("not run");
  const auto upload_used = bench::measure(
      [&] { upload = exchange::run_with_limit(connector.cabinet(), settings, data, connector.keychain, connector.sql_helpers, {}); });
  bench::check(upload.has_value(), upload ? "" : upload.error().message);
  bench::check(upload->stock == static_cast<std::uint64_t>(kLinked),
               "the upload counted " + std::to_string(upload->stock) + " goods, not 20,000");
  const Value held = fakes.ask({{"op", "stock"}}).at("held");
  bench::check(held.size() == static_cast<std::size_t>(kLinked), "the service holds " + std::to_string(held.size()) + " SKUs");
  for (std::int32_t good = 1; good <= kLinked; ++good) {
    bench::check(held.value(std::to_string(sku_of(good)), -1) == quantity_of(good), "a quantity did not arrive");
  }
  const Value upload_calls = connector.calls(calls_from);
  const Value upload_requests = connector.requests(requests_from);
  const std::size_t stock_requests = count_path(upload_requests, "PUT", "/sb07/api/wms/stock");
  bench::check(stock_requests > 0, "the upload sent no stock request");
  const auto upload_floor =
      bench::floor_of(connector, upload_calls, upload_requests, kLinked,
                      {.decode = true,
                       .saved_file = connector.dir / "floor-state.json",
                       .saved = bench::read_all(exchange::state_path(data, settings).string()),
                       .save_after = "PUT",
                       .saved_grows = true});

  // The steady ticks: one to publish the links, then the measured ones.
  desktop::UiChannel channel = desktop::ui_channel({});
  worker::Task task(worker::Services{auth::SessionServices{connector.client, connector.keychain, data}, connector.sql_helpers, {}, {}},
                    settings, channel.notifier, std::stop_token{});
  worker::cycle(task, {.run_exchange = true});
  const std::size_t published = count_path(connector.requests(requests_from), "PUT", "/sb07/api/connector-links/");
  bench::check(published == 1, "the first tick did not publish the links once");
  channel.receiver.take_all();
  calls_from = connector.call_count();
  requests_from = connector.request_count();
  const auto tick_used = bench::best_of(kRounds, [&] {
    for (int i = 0; i < kTicks; ++i) worker::cycle(task, {.run_exchange = true});
  });
  constexpr int ticks = kTicks * kRounds;
  bool finished = true;
  int exchanges = 0;
  for (const auto& event : channel.receiver.take_all()) {
    if (const auto* done = std::get_if<desktop::event::ExchangeFinished>(&event)) {
      ++exchanges;
      finished = finished && done->summary.has_value() && done->summary->stock == 0;
    }
  }
  bench::check(exchanges == ticks && finished, "a tick's exchange failed or sent stock");
  const Value tick_calls = connector.calls(calls_from);
  const Value tick_requests = connector.requests(requests_from);
  bench::check(count_statement(tick_calls, fakes::StockTables::store_statement()) == ticks,
               "the ticks did not ask for the stock once each");
  bench::check(fakes.ask({{"op", "stock"}}).at("last_ids") == kLinked, "the stock statement did not list 20,000 goods");
  bench::check(count_path(tick_requests, "PUT", "/sb07/api/wms/stock") == 0, "a tick sent stock");
  bench::check(count_path(tick_requests, "PUT", "/sb07/api/connector-links/") == 0, "a tick published the links again");
  // One round's calls and requests, which every round repeats.
  const Value round_calls = bench::first_part(tick_calls, kRounds);
  const Value round_requests = bench::first_part(tick_requests, kRounds);
  const std::size_t round_rows = std::size_t{kLinked} * kTicks;
  const auto tick_floor = bench::floor_of(connector, round_calls, round_requests, round_rows,
                                          {.decode = true, .sql_connections = kTicks, .runs = kRounds});
  const auto kept_floor = bench::floor_of(connector, round_calls, round_requests, round_rows,
                                          {.decode = true, .runs = kRounds});

  bench::row({"steady tick, 20,000 links, nothing changed", tick_used.cpu_ms / kTicks, "ms CPU", 10,
              tick_floor.cpu_ms / kTicks, 2});
  bench::row({.figure = "steady tick, floor on one SQL connection for all ticks",
              .value = tick_used.cpu_ms / kTicks,
              .unit = "ms CPU",
              .floor = kept_floor.cpu_ms / kTicks});
  bench::row({"first stock upload, 20,000 goods (" + std::to_string(stock_requests) + " requests)",
              upload_used.cpu_ms, "ms CPU", 500, upload_floor.cpu_ms, 5});
  return 0;
}
