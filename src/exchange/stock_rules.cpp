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

std::optional<StockChange> stock_change(std::int32_t good_id, const config::Product& link,
                                        const StoreQuantities& store, const State& state) {
  const std::uint64_t sku = link.sku_id;
  const auto delivered = state.delivered_stock.find(sku);
  const bool known = delivered != state.delivered_stock.end();
  const bool dirty = state.dirty_skus.contains(sku);
  std::int32_t quantity = 0;
  const auto row = std::ranges::lower_bound(store, good_id, {},
                                            [](const auto& entry) { return entry.first; });
  if (row != store.end() && row->first == good_id) {
    quantity = row->second;
  } else if (!known && !dirty) {
    return std::nullopt;
  }
  if (known && delivered->second == quantity && !dirty) return std::nullopt;
  return StockChange{sku, quantity};
}

std::vector<StockChange> stock_changes(const config::Settings& settings,
                                       const StoreQuantities& store, const State& state) {
  std::vector<StockChange> changes;
  for (const auto& [good_id, link] : settings.mapping) {
    if (auto change = stock_change(good_id, link, store, state)) changes.push_back(*change);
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
    state.delivered_stock[chunk[i].sku_id] = chunk[i].quantity;
    state.dirty_skus.erase(chunk[i].sku_id);
    ++count;
  }
  return count;
}

}  // namespace exchange
