// The record of written reserve documents: one file per cabinet, order ids
// with the last time each was listed and the scope whose folder holds the
// document, bounded by count.

#include <algorithm>
#include <vector>

#include "exchange/reserves.hpp"
#include "exchange/state.hpp"

namespace exchange {

namespace {

// Least age of a stored time before a new listing replaces it, so frequent runs do not rewrite the
// file for orders they have just seen.
constexpr std::chrono::days refresh_after{1};

common::SystemTime whole_seconds(common::SystemTime time) {
  return std::chrono::floor<std::chrono::seconds>(time);
}

// A scope as `config::Settings::scope` makes it: 64 lowercase hexadecimal
// digits, so that a scope read from the file cannot lead out of its folder.
bool valid_scope(std::string_view scope) {
  return scope.size() == 64 && std::ranges::all_of(scope, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A document being written when the run stopped, before it was recorded:
// its order has no document yet.
bool holds_temp_file(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp_name(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

void ReserveRecord::add(std::uint64_t order_id, common::SystemTime now, std::string scope,
                        std::string pending) {
  orders[order_id] = {whole_seconds(now), std::move(scope), std::move(pending)};
}

bool ReserveRecord::note(std::uint64_t order_id, common::SystemTime now) {
  auto it = orders.find(order_id);
  if (it == orders.end()) return false;
  const auto seen = whole_seconds(now);
  auto& last = it->second.seen;
  if (last <= seen && seen - last < refresh_after) return false;
  last = seen;
  return true;
}

bool ReserveRecord::bound(const std::set<std::uint64_t>& listed) {
  if (orders.size() <= reserve_record_orders) return false;
  using Entry = std::map<std::uint64_t, ReserveEntry>::iterator;
  std::vector<Entry> candidates;
  candidates.reserve(orders.size());
  for (auto it = orders.begin(); it != orders.end(); ++it) {
    if (!listed.contains(it->first)) candidates.push_back(it);
  }
  const std::size_t excess = std::min(orders.size() - reserve_record_orders, candidates.size());
  const auto older = [](Entry a, Entry b) {
    return std::pair(a->second.seen, a->first) < std::pair(b->second.seen, b->first);
  };
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(excess),
                   candidates.end(), older);
  for (std::size_t n = 0; n < excess; ++n) orders.erase(candidates[n]);
  return excess > 0;
}

std::filesystem::path reserve_record_path(const std::filesystem::path& data_dir,
                                          const config::Settings& settings) {
  return data_dir / ("reserve-record-" + std::to_string(settings.cabinet_id) + ".json");
}

ReserveRecord record_from_folders(const std::filesystem::path& data_dir, common::SystemTime now) {
  ReserveRecord record;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator scopes(data_dir / reserve_root, ec), end; !ec && scopes != end;
       scopes.increment(ec)) {
    const std::string scope = scopes->path().filename().string();
    if (!valid_scope(scope) || !scopes->is_directory(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator orders(scopes->path(), inner); !inner && orders != end;
         orders.increment(inner)) {
      auto id = decimal_key(orders->path().filename().string());
      if (id && orders->is_directory(inner) && !holds_temp_file(orders->path())) record.add(*id, now, scope);
    }
  }
  record.bound({});
  return record;
}

}  // namespace exchange

namespace {

namespace json = common::json;

// The orders of one object of the file, `id` to the time it was last listed,
// added with their scope; false for a malformed member or an order already read.
bool read_orders(const json::Value& orders, const std::string& scope, exchange::ReserveRecord& record) {
  if (!orders.is_object()) return false;
  for (const auto& [key, seen] : orders.items()) {
    auto id = exchange::decimal_key(key);
    if (!id || !seen.is_string() || record.has(*id)) return false;
    auto time = common::parse_rfc3339(seen.get_ref<const std::string&>());
    if (!time) return false;
    record.add(*id, *time, scope);
  }
  return true;
}

bool read_pending(const json::Value& pending, exchange::ReserveRecord& record) {
  if (!pending.is_object()) return false;
  for (const auto& [key, name] : pending.items()) {
    auto id = exchange::decimal_key(key);
    if (!id || !name.is_string()) return false;
    auto entry = record.orders.find(*id);
    const auto& text = name.get_ref<const std::string&>();
    // Only a document with a known folder can wait to be placed.
    if (entry == record.orders.end() || entry->second.scope.empty() || !exchange::is_temp_name(text)) {
      return false;
    }
    entry->second.pending = text;
  }
  return true;
}

}  // namespace

std::optional<exchange::ReserveRecord> common::json::Record<exchange::ReserveRecord>::read(
    const Value& value) {
  ObjectReader r(value, {"orders", "pending", "scopes"}, UnknownKeys::skip);
  const Value* orders = r.required("orders");
  const Value* pending = r.optional("pending");
  const Value* scopes = r.optional("scopes");
  if (!r.ok()) return std::nullopt;
  exchange::ReserveRecord record;
  if (!read_orders(*orders, {}, record)) return std::nullopt;
  if (scopes != nullptr) {
    if (!scopes->is_object()) return std::nullopt;
    for (const auto& [scope, members] : scopes->items()) {
      if (!exchange::valid_scope(scope) || !read_orders(members, scope, record)) return std::nullopt;
    }
  }
  if (pending != nullptr && !read_pending(*pending, record)) return std::nullopt;
  return record;
}

namespace config {

// Written straight in one pass: a JSON object built member by member looks
// each new key up among the ones before it.
void StoredForm<exchange::ReserveRecord>::write(const exchange::ReserveRecord& record,
                                                json::PrettyWriter& out) {
  // Grouped by scope: one copy of each scope's 64 digits, not one an order.
  std::map<std::string_view, std::vector<const std::pair<const std::uint64_t, exchange::ReserveEntry>*>>
      groups;
  for (const auto& order : record.orders) groups[order.second.scope].push_back(&order);
  const auto members = [&out](const auto& orders) {
    out.begin_object();
    for (const auto* order : orders) {
      out.key(std::to_string(order->first));
      out.string(common::rfc3339_utc(order->second.seen));
    }
    out.end_object();
  };
  out.begin_object();
  out.key("orders");
  members(groups[""]);
  out.key("pending");
  out.begin_object();
  for (const auto& [id, entry] : record.orders) {
    if (entry.pending.empty()) continue;
    out.key(std::to_string(id));
    out.string(entry.pending);
  }
  out.end_object();
  out.key("scopes");
  out.begin_object();
  for (const auto& [scope, orders] : groups) {
    if (scope.empty()) continue;
    out.key(scope);
    members(orders);
  }
  out.end_object();
  out.end_object();
}

}  // namespace config
