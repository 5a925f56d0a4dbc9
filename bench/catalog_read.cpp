// The catalog read of 100,000 goods (Cyrillic names, three barcodes each)
// from the fake SQL Server: the connector's CPU over all its threads and its
// peak resident growth, checked to have read every good exactly once. The
// goal is set against a floor that reads the same pages and makes of them the
// goods the connector returns (ID, trimmed name and code, the non-empty
// barcodes); the floor that only decodes every value is printed beside it.
// Each figure is the best of five reads; freeing the goods read is left out
// of the connector's figure and the floor's alike.

#include <algorithm>

#include "ambrova/ambrova.hpp"
#include "common/text.hpp"
#include "fakes/goods_catalog.hpp"
#include "support/world.hpp"

namespace {

using bench::Value;

constexpr std::int32_t kGoods = 100'000;
// The figure and its floor are each the best of this many reads.
constexpr int kRuns = 5;

// The world is held by shared_ptr because the returned answerer outlives this function and needs
// the fake server for every question. A question the world does not know gets an empty object.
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

// The goods of one decoded page: an ID and five texts per row (the bench's
// rows have no NULL), made as the connector makes them.
void append_goods(bench::Decoded& page, std::vector<ambrova::Good>& goods) {
  constexpr std::size_t texts_per_row = 5;
  bench::check(page.texts.size() == page.integers.size() * texts_per_row, "floor: a page of unexpected values");
  auto text = page.texts.begin();
  const auto take = [&text] {
    std::string& value = *text++;
    const std::string_view trimmed = common::trim_white_space(value);
    return trimmed.size() == value.size() ? std::move(value) : std::string(trimmed);
  };
  for (const std::int64_t id : page.integers) {
    ambrova::Good good{static_cast<std::int32_t>(id), take(), take(), {}};
    good.barcodes.reserve(3);
    for (int i = 0; i < 3; ++i) {
      if (std::string code = take(); !code.empty()) good.barcodes.push_back(std::move(code));
    }
    goods.push_back(std::move(good));
  }
}

// The floor with the goods made: the pages of one read on one connection.
bench::Usage goods_floor(const bench::Connector& connector, const Value& one_read) {
  const bench::SslContext context = bench::client_context(connector.ca_pem);
  std::vector<ambrova::Good> goods;
  std::size_t made = 0;
  const auto usage = bench::best_of(
      kRuns,
      [&] {
        bench::FloorSql sql(context.get(), connector.sql_port, "sa", "secret", "Ambrova");
        for (const auto& call : one_read.at("items")) {
          bench::Decoded page;
          sql.call(call, &page);
          append_goods(page, goods);
        }
      },
      [&] {
        made = goods.size();
        goods = {};
      });
  bench::check(made == static_cast<std::size_t>(kGoods), "floor: made " + std::to_string(made) + " goods");
  return usage;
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
  const Value one_read = bench::first_part(calls, kRuns);
  const auto floor = goods_floor(connector, one_read);
  const auto values_floor =
      bench::floor_of(connector, one_read, Value{{"items", Value::array()}}, read, {.decode = true, .runs = kRuns});

  bench::row({"catalog read, 100,000 goods", used.cpu_ms, "ms CPU", 120, floor.cpu_ms, 1.5});
  bench::row({.figure = "catalog read, floor that decodes the values but makes no goods",
              .value = used.cpu_ms,
              .unit = "ms CPU",
              .floor = values_floor.cpu_ms});
  bench::row({"catalog read, 100,000 goods: peak RSS growth", used.rss_growth_mib, "MiB", 35, std::nullopt});
  return 0;
}
