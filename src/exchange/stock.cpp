// The stock stage: quantities of the linked goods from dbo.Store, the changed
// ones sent in chunks, every answer checked item by item before anything of
// it is remembered, and the state saved after every chunk with accepted items.

#include <algorithm>

#include "exchange/exchange.hpp"
#include "exchange/fetch.hpp"

namespace exchange {

namespace {

// @P1 is the object and @P2 the XML list of good IDs, in the order store_quantities passes them.
// The inner join gives no row for a good without store records; change_of later counts such a good
// as 0 if its SKU was delivered before or is dirty.
constexpr std::string_view store_statement =
    "DECLARE @goods xml = CAST(@P2 AS xml);\n"
    "             SELECT s.GoodID, SUM(s.Qtty) AS Quantity FROM dbo.Store s\n"
    "             JOIN @goods.nodes('/m/i') AS ids(n) ON s.GoodID = ids.n.value('(text())[1]', 'int')\n"
    "             WHERE s.ObjectID=@P1 GROUP BY s.GoodID ORDER BY s.GoodID";

common::Result<StockAnswer> send_chunk(const auth::Cabinet& cabinet,
                                       const std::vector<StockChange>& chunk,
                                       const std::string& warehouse,
                                       const common::Deadline& deadline) {
  auto body = common::json::dump_compact(stock_rows(chunk, warehouse));
  if (!body) return common::fail("Не удалось подготовить изменения остатков");
  auto request = cabinet.request("PUT", "api/wms/stock");
  // A request that could not be made gets no body and is still handed to fetch, so its failure
  // takes the same way out as a failed call.
  if (request) request->json(std::string_view(*body));
  return detail::fetch<StockAnswer>(std::move(request), deadline);
}

}  // namespace

}  // namespace exchange

// Stands between two exchange blocks because a member of a common::json specialization cannot be
// defined inside namespace exchange.
std::optional<exchange::StockAnswer> common::json::Record<exchange::StockAnswer>::read(
    const Value& value) {
  auto items = read_list<exchange::StockResult>(value);
  if (!items) return std::nullopt;
  return exchange::StockAnswer{std::move(*items)};
}

namespace exchange {

common::Result<StoreQuantities> store_quantities(ambrova::SqlClient& sql, std::int32_t object,
                                                 const std::vector<StockLink>& links,
                                                 const common::Deadline& deadline) {
  std::vector<std::int32_t> goods;
  goods.reserve(links.size());
  for (const auto& link : links) goods.push_back(link.good_id);
  auto rows = ambrova::run_query(sql, store_statement, {object, ambrova::mapping_xml(goods)}, deadline);
  if (!rows) return std::unexpected(rows.error());
  StoreQuantities store;
  store.reserve(rows->size());
  const ambrova::SqlField good_field("GoodID");
  const ambrova::SqlField sum_field("Quantity");
  for (const auto& row : *rows) {
    auto good = ambrova::required_i32(row, good_field);
    if (!good) return std::unexpected(good.error());
    auto sum = ambrova::required_f64(row, sum_field);
    if (!sum) return std::unexpected(sum.error());
    auto quantity = store_quantity(*sum);
    // One unreadable or out-of-range row fails the whole read. Skipping it would make the good
    // look absent, and its stock could then be sent as 0.
    if (!quantity) return std::unexpected(quantity.error());
    store.emplace_back(*good, *quantity);
  }
  // The order is a precondition of stock_changes, which walks these rows side by side with the
  // links.
  sort_store(store);
  return store;
}

common::Status upload_stock(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                            const config::Settings& settings, LoadedState& state,
                            Summary& summary, const common::Deadline& deadline) {
  const auto links = stock_links(settings.mapping);
  auto store = store_quantities(sql, settings.source_object, links, deadline);
  if (!store) return std::unexpected(store.error());
  // The list is fixed before the first chunk goes out, so accepted items change the state but not
  // what is still to be sent.
  const auto changes = stock_changes(links, *store, state.state);
  const std::string warehouse = std::to_string(settings.warehouse_id);
  // 250 changes go out as 100, 100 and 50. With no changes the loop does not run and the stage
  // succeeds without a request.
  for (std::size_t start = 0; start < changes.size(); start += stock_chunk_size) {
    const auto end = changes.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(changes.size(), start + stock_chunk_size));
    const std::vector<StockChange> chunk(changes.begin() + static_cast<std::ptrdiff_t>(start), end);
    auto answer = send_chunk(cabinet, chunk, warehouse, deadline);
    if (!answer) return std::unexpected(answer.error());
    auto accepted = check_stock_answer(chunk, answer->items, warehouse);
    // Nothing of a chunk is remembered when its answer fails the check. Earlier chunks are already
    // saved, and the next comparison finds this one's changes again.
    if (!accepted) return std::unexpected(accepted.error());
    if (const auto count = remember_accepted(chunk, *accepted, state.state); count > 0) {
      summary.stock += count;
      // `products` is the running total in the summary, not the size of this chunk: from 0, chunks
      // with 100 and 80 accepted items record 100 and then 180.
      state.state.history.last_stock_update = StockUpdate{
          std::chrono::time_point_cast<common::SystemTime::duration>(std::chrono::system_clock::now()),
          summary.stock};
      if (auto saved = save_state(state.path, state.state); !saved) return saved;
    }
    // Tested after the save, so a chunk with 3 of 100 items rejected still keeps its 97 accepted
    // ones. The stage then stops without sending later chunks; the rejected SKUs keep their old
    // delivered quantity and dirty mark.
    if (std::ranges::find(*accepted, false) != accepted->end()) {
      return common::fail("Tarvik отклонил часть изменений остатков");
    }
  }
  return {};
}

}  // namespace exchange
