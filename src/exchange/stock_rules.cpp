// The stock stage's rules that need neither the database nor the service.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "exchange/stock.hpp"

namespace exchange {

common::Result<std::int32_t> store_quantity(double sum) {
  const double whole = std::round(sum);
  if (!std::isfinite(sum) || sum > 10'000 || std::fabs(sum - whole) > 0.00001) {
    return common::fail("Поддерживаются целые складские количества до 10 000");
  }
  // The bound above is tested before rounding, so `whole` is at most 10,000 here.
  return whole < 0 ? 0 : static_cast<std::int32_t>(whole);
}

void sort_store(StoreQuantities& store) {
  // The statement orders and groups its rows, so this is usually one pass.
  const auto by_good = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::ranges::adjacent_find(store, [](const auto& a, const auto& b) {
        return a.first >= b.first;
      }) == store.end()) {
    return;
  }
  std::ranges::stable_sort(store, by_good);
  // Of equal goods the last one is kept: walked from the end, unique keeps the first it meets.
  std::ranges::reverse(store);
  const auto rest = std::ranges::unique(store, [](const auto& a, const auto& b) {
    return a.first == b.first;
  });
  store.erase(rest.begin(), rest.end());
  std::ranges::reverse(store);
}

namespace {

// The one rule: a link's quantity in the store rows (none: no row) against
// the quantity last delivered for its SKU (none: never) and whether a sale
// touched it since.
std::optional<StockChange> change_of(std::uint64_t sku, std::optional<std::int32_t> row,
                                     std::optional<std::int32_t> delivered, bool dirty) {
  if (!row && !delivered && !dirty) return std::nullopt;
  const std::int32_t quantity = row.value_or(0);
  if (delivered == quantity && !dirty) return std::nullopt;
  return StockChange{sku, quantity};
}

// A link as the comparison needs it: its SKU, its store row and its place
// among the links.
struct LinkRow {
  std::uint64_t sku = 0;
  std::optional<std::int32_t> row;
  std::size_t at = 0;
};

}  // namespace

std::optional<StockChange> stock_change(std::int32_t good_id, const config::Product& link,
                                        const StoreQuantities& store, const State& state) {
  const std::uint64_t sku = link.sku_id;
  const auto delivered = state.delivered_stock.find(sku);
  const auto row = std::ranges::lower_bound(store, good_id, {},
                                            [](const auto& entry) { return entry.first; });
  return change_of(sku,
                   row != store.end() && row->first == good_id ? std::optional(row->second)
                                                               : std::nullopt,
                   delivered != state.delivered_stock.end() ? std::optional(delivered->second)
                                                            : std::nullopt,
                   state.dirty_skus.contains(sku));
}

std::vector<StockLink> stock_links(const config::Mapping& mapping) {
  std::vector<StockLink> links;
  links.reserve(mapping.size());
  for (const auto& [good_id, link] : mapping) links.push_back({good_id, link.sku_id});
  return links;
}

std::vector<StockChange> stock_changes(const config::Settings& settings,
                                       const StoreQuantities& store, const State& state) {
  return stock_changes(stock_links(settings.mapping), store, state);
}

std::vector<StockChange> stock_changes(const std::vector<StockLink>& linked,
                                       const StoreQuantities& store, const State& state) {
  // Every link is compared: the links and the store rows both ascend by good,
  // the remembered SKUs by SKU, so three ordered walks side by side take the
  // place of a tree search per link (20,000 of them on every tick).
  std::vector<LinkRow> links;
  links.reserve(linked.size());
  auto row = store.begin();
  for (const auto& [good_id, sku_id] : linked) {
    while (row != store.end() && row->first < good_id) ++row;
    links.push_back({sku_id,
                     row != store.end() && row->first == good_id ? std::optional(row->second)
                                                                 : std::nullopt,
                     links.size()});
  }
  const auto by_sku = [](const LinkRow& a, const LinkRow& b) { return a.sku < b.sku; };
  if (!std::ranges::is_sorted(links, by_sku)) std::ranges::sort(links, by_sku);
  std::vector<std::optional<StockChange>> found(links.size());
  const auto remembered = state.delivered_stock.sorted();
  auto delivered = remembered.begin();
  auto dirty = state.dirty_skus.begin();
  for (const auto& link : links) {
    while (delivered != remembered.end() && delivered->first < link.sku) ++delivered;
    while (dirty != state.dirty_skus.end() && *dirty < link.sku) ++dirty;
    found[link.at] = change_of(
        link.sku, link.row,
        delivered != remembered.end() && delivered->first == link.sku
            ? std::optional(delivered->second)
            : std::nullopt,
        dirty != state.dirty_skus.end() && *dirty == link.sku);
  }
  std::vector<StockChange> changes;
  for (const auto& change : found) {
    if (change) changes.push_back(*change);
  }
  return changes;
}

common::json::Value stock_rows(const std::vector<StockChange>& chunk, std::string_view warehouse) {
  common::json::Value rows = common::json::Value::array();
  for (const auto& change : chunk) {
    rows.push_back({{"serviceWarehouseId", warehouse},
                    {"skuId", change.sku_id},
                    {"stock", change.quantity},
                    {"updateInService", false},
                    {"withReservedStock", true}});
  }
  return rows;
}

common::Result<std::vector<bool>> check_stock_answer(const std::vector<StockChange>& chunk,
                                                     const std::vector<StockResult>& answer,
                                                     std::string_view warehouse) {
  std::unordered_map<std::uint64_t, bool> success;
  for (const auto& item : answer) {
    if (item.service_warehouse_id != warehouse) return common::fail("Tarvik вернул ответ другого склада");
    if (!item.sku_id) return common::fail("В результате Tarvik нет идентификатора SKU");
    if (!success.emplace(*item.sku_id, item.success).second) {
      return common::fail("Tarvik вернул повторяющийся результат обновления");
    }
  }
  std::vector<bool> accepted;
  accepted.reserve(chunk.size());
  for (const auto& change : chunk) {
    auto item = success.find(change.sku_id);
    if (item == success.end()) break;
    accepted.push_back(item->second);
  }
  if (answer.size() != chunk.size() || accepted.size() != chunk.size()) {
    return common::fail("Tarvik вернул неполный результат обновления остатков");
  }
  return accepted;
}

std::uint64_t remember_accepted(const std::vector<StockChange>& chunk,
                                const std::vector<bool>& accepted, State& state) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (!accepted[i]) continue;
    state.delivered_stock.set(chunk[i].sku_id, chunk[i].quantity);
    state.dirty_skus.erase(chunk[i].sku_id);
    ++count;
  }
  return count;
}

}  // namespace exchange
