// The record of written reserve documents: one file per cabinet, order ids
// with the last time each was listed, kept for a bounded time.

#include "exchange/reserves.hpp"
#include "exchange/state.hpp"

namespace exchange {

namespace {

// Least age of a stored time before a new listing replaces it, so frequent runs do not rewrite the
// file for orders they have just seen.
constexpr std::chrono::days refresh_after{1};

}  // namespace

// True when the record changed and needs saving. A new order is added at once, a known one moves
// only after a full day: stored as 10:00:00, it stays when seen at 09:59:59 the next day (false)
// and moves at 10:00:00 (true).
bool ReserveRecord::note(std::uint64_t order_id, common::SystemTime now) {
  const auto seen = std::chrono::floor<std::chrono::seconds>(now);
  auto [it, added] = orders.try_emplace(order_id, seen);
  if (added) return true;
  if (seen - it->second < refresh_after) return false;
  it->second = seen;
  return true;
}

// An entry exactly as old as the horizon stays. Orders still listed must be noted first, or they
// could go by their old times.
bool ReserveRecord::forget_old(common::SystemTime now) {
  return std::erase_if(orders, [now](const auto& entry) {
           return now - entry.second > reserve_record_horizon;
         }) > 0;
}

std::filesystem::path reserve_record_path(const std::filesystem::path& data_dir,
                                          const config::Settings& settings) {
  return data_dir / ("reserve-record-" + std::to_string(settings.cabinet_id) + ".json");
}

}  // namespace exchange

// One bad key or time refuses the whole record, so a damaged file is not taken for a shorter one
// in which written orders look new.
std::optional<exchange::ReserveRecord> common::json::Record<exchange::ReserveRecord>::read(
    const Value& value) {
  ObjectReader r(value, {"orders"}, UnknownKeys::skip);
  const Value* orders = r.required("orders");
  if (!r.ok() || !orders->is_object()) return std::nullopt;
  exchange::ReserveRecord record;
  for (const auto& [key, seen] : orders->items()) {
    auto id = exchange::decimal_key(key);
    if (!id || !seen.is_string()) return std::nullopt;
    auto time = common::parse_rfc3339(seen.get_ref<const std::string&>());
    if (!time) return std::nullopt;
    record.orders[*id] = *time;
  }
  return record;
}

namespace config {

namespace json = common::json;

json::Ordered StoredForm<exchange::ReserveRecord>::write(const exchange::ReserveRecord& record) {
  json::Ordered orders = json::Ordered::object();
  for (const auto& [id, seen] : record.orders) orders[std::to_string(id)] = common::rfc3339_utc(seen);
  json::Ordered out = json::Ordered::object();
  out["orders"] = std::move(orders);
  return out;
}

}  // namespace config
