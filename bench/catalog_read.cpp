// The catalog read of 100,000 goods (Cyrillic names, three barcodes each)
// from the fake SQL Server: the connector's CPU over all its threads and its
// peak resident growth, checked to have read every good exactly once. The
// floor reads the same pages and decodes every value of the goods. Each is
// the best of five reads.

#include <algorithm>

#include "ambrova/ambrova.hpp"
#include "fakes/goods_catalog.hpp"
#include "support/world.hpp"

namespace {

using bench::Value;

constexpr std::int32_t kGoods = 100'000;
// The figure and its floor are each the best of this many reads.
constexpr int kRuns = 5;

bench::FakeProcess::Answerer serve() {
  auto world = std::make_shared<bench::FakeWorld>();
  std::vector<fakes::CatalogRow> goods;
  goods.reserve(kGoods);
  for (std::int64_t id = 1; id <= kGoods; ++id) {
    const auto n = std::to_string(id);
    goods.push_back({id, "Молоко пастеризованное 3,2% № " + n, "МЛ-" + n, "460" + n, "461" + n, "462" + n});
  }
  fakes::serve_catalog(*world->sql, std::move(goods));
  return [world](const Value& question) { return world->answer(question).value_or(Value::object()); };
}

}  // namespace

int main() {
  bench::FakeProcess fakes(serve);
  bench::Connector connector(fakes);
  bench::use_private_sql_client(connector.dir / "client");
  const auto settings = connector.settings();

  std::size_t read = 0;
  bool distinct = false;
  std::vector<ambrova::Good> goods;
  const std::size_t calls_before = connector.call_count();
  const auto used = bench::best_of(
      kRuns,
      [&] {
        auto made = ambrova::read_catalog(settings, connector.keychain, connector.sql_helpers,
                                          common::Deadline::after(std::chrono::minutes(5)));
        bench::check(made.has_value(), made ? "" : made.error().message);
        goods = std::move(*made);
      },
      [&] {
        read = goods.size();
        distinct = std::adjacent_find(goods.begin(), goods.end(),
                                      [](const auto& a, const auto& b) { return a.id >= b.id; }) == goods.end();
        goods = {};
        bench::check(read == static_cast<std::size_t>(kGoods), "read " + std::to_string(read) + " goods, not 100,000");
        bench::check(distinct, "the goods are not each read once, in ID order");
      });
  const Value calls = connector.calls(calls_before);
  bench::check(!calls.at("items").empty(), "no page statement reached the server");
  for (const auto& call : calls.at("items")) {
    bench::check(call.at("statement") == fakes::catalog_page_statement(), "an unexpected statement: " + call.at("statement").get<std::string>());
  }
  // One read's statements, which every read repeats.
  Value one_read{{"items", Value::array()}};
  const auto& items = calls.at("items");
  bench::check(items.size() % kRuns == 0, "the reads did not send the same statements");
  for (std::size_t i = 0; i < items.size() / kRuns; ++i) one_read["items"].push_back(items[i]);
  const auto floor = bench::floor_of(connector, one_read, Value{{"items", Value::array()}}, read, {.decode = true, .runs = kRuns});

  bench::row({"catalog read, 100,000 goods", used.cpu_ms, "ms CPU", 120, floor.cpu_ms, 1.5});
  bench::row({"catalog read, 100,000 goods: peak RSS growth", used.rss_growth_mib, "MiB", 35, std::nullopt});
  return 0;
}
