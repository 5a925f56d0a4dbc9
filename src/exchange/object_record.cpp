// The record of one database's accounting object: the scope that ran last
// and the sales sequence each scope has seen.

#include "exchange/object_record.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "common/sha256.hpp"

namespace exchange {

namespace {

void add_piece(std::string& bytes, std::string_view piece) {
  // The zero byte ends each piece, so "ab" then "c" and "a" then "bc" give different bytes and
  // therefore different keys.
  bytes.append(piece);
  bytes.push_back('\0');
}

// Keeps the record bounded, never dropping `keep`: the scopes that looked
// longest ago go first, the lower name first among equals. One partial sort
// of the candidates, however many scopes a foreign file brings.
void forget_oldest(ObjectRecord& record, const std::string& keep) {
  if (record.scopes.size() <= object_record_scopes) return;
  using Scope = std::map<std::string, std::uint64_t>::iterator;
  std::vector<Scope> candidates;
  candidates.reserve(record.scopes.size());
  for (auto it = record.scopes.begin(); it != record.scopes.end(); ++it) {
    if (it->first != keep) candidates.push_back(it);
  }
  const std::size_t excess = std::min(record.scopes.size() - object_record_scopes, candidates.size());
  const auto older = [](Scope a, Scope b) {
    return std::tie(a->second, a->first) < std::tie(b->second, b->first);
  };
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(excess),
                   candidates.end(), older);
  for (std::size_t n = 0; n < excess; ++n) record.scopes.erase(candidates[n]);
}

}  // namespace

// Settings that agree on host, port, database and source object share one record, whatever their
// cabinet or warehouse. The pieces and their order decide the file name, so changing them would
// leave existing records unfound.
std::string object_key(const config::Settings& settings) {
  std::string bytes;
  add_piece(bytes, "object");
  add_piece(bytes, settings.sql_host);
  add_piece(bytes, std::to_string(settings.sql_port));
  add_piece(bytes, settings.sql_db);
  add_piece(bytes, std::to_string(settings.source_object));
  return common::sha256_hex(bytes);
}

std::filesystem::path object_record_path(const std::filesystem::path& data_dir,
                                         const config::Settings& settings) {
  return data_dir / ("object-record-" + object_key(settings) + ".json");
}

// The name leaves out the database, so scopes that read different databases but fill the same
// warehouse meet in this record.
std::filesystem::path warehouse_record_path(const std::filesystem::path& data_dir,
                                            const config::Settings& settings) {
  return data_dir / ("warehouse-record-" + std::to_string(settings.cabinet_id) + "-" +
                     std::to_string(settings.warehouse_id) + ".json");
}

bool forget_stock_after(const std::string& last_scope, const std::string& scope, State& state) {
  if (last_scope == scope || state.delivered_stock.empty()) return false;
  // Another scope may have set this warehouse's stock meanwhile; or the
  // record is missing (`last_scope` empty) while the state holds stock that
  // was delivered, so it was lost, and which scope ran since is not known.
  state.delivered_stock.clear();
  return true;
}

bool forget_on_entry(const ObjectRecord& record, const std::string& scope, State& state) {
  // The state as it stands after no other scope. Without a record, a state
  // that shows earlier runs lost it: taken as after another scope that sent
  // (a first run's fresh state has nothing to forget).
  if (record.last_scope == scope) return false;
  bool changed = forget_stock_after(record.last_scope, scope, state);
  const auto seen = record.scopes.find(scope);
  const bool sent_elsewhere = seen == record.scopes.end() || seen->second != record.sales_sequence;
  if (sent_elsewhere && state.sales_cursor) {
    state.sales_cursor.reset();
    changed = true;
  }
  return changed;
}

// Call this after forget_on_entry, which compares the very values overwritten here; the other way
// round, a change of scope would go unnoticed.
void enter(ObjectRecord& record, const std::string& scope) {
  record.last_scope = scope;
  record.scopes[scope] = record.sales_sequence;
  forget_oldest(record, scope);
}

common::Result<ObjectEntry> ObjectEntry::open(const std::filesystem::path& data_dir,
                                              const config::Settings& settings,
                                              LoadedState& state) {
  auto path = object_record_path(data_dir, settings);
  auto record = load_record_file<ObjectRecord>(path);
  if (!record) return std::unexpected(record.error());
  const auto warehouse_path = warehouse_record_path(data_dir, settings);
  auto warehouse = load_record_file<WarehouseRecord>(warehouse_path);
  if (!warehouse) return std::unexpected(warehouse.error());
  const std::string scope = settings.scope();
  const bool forgot = forget_on_entry(*record, scope, state.state);
  if (forget_stock_after(warehouse->last_scope, scope, state.state) || forgot) {
    if (auto saved = save_state(state.path, state.state); !saved) return std::unexpected(saved.error());
  }
  const ObjectRecord before = *record;
  enter(*record, scope);
  if (*record != before) {
    if (auto saved = config::save_json(path, *record); !saved) return std::unexpected(saved.error());
  }
  if (warehouse->last_scope != scope) {
    warehouse->last_scope = scope;
    if (auto saved = config::save_json(warehouse_path, *warehouse); !saved) {
      return std::unexpected(saved.error());
    }
  }
  return ObjectEntry(std::move(path), std::move(*record), scope);
}

common::Status ObjectEntry::sales_going_out() {
  // One entry raises the sequence at most once, however many times this is called.
  if (sending_) return {};
  ObjectRecord next = record_;
  ++next.sales_sequence;
  // The own scope moves along with the sequence, so its next entry finds them equal while the
  // other scopes fall behind.
  next.scopes[scope_] = next.sales_sequence;
  // The members change only after the file is saved. On failure `sending_` stays false, and a
  // later call tries the same step again.
  if (auto saved = config::save_json(path_, next); !saved) return saved;
  record_ = std::move(next);
  sending_ = true;
  return {};
}

}  // namespace exchange

std::optional<exchange::ObjectRecord> common::json::Record<exchange::ObjectRecord>::read(
    const Value& value) {
  ObjectReader r(value, {"last_scope", "sales_sequence", "scopes"}, UnknownKeys::skip);
  exchange::ObjectRecord record;
  r.required("last_scope", record.last_scope);
  r.required("sales_sequence", record.sales_sequence);
  const Value* scopes = r.required("scopes");
  // ok() is tested first, so `scopes` is not followed when the key is missing.
  if (!r.ok() || !scopes->is_object()) return std::nullopt;
  for (const auto& [scope, seen] : scopes->items()) {
    std::uint64_t sequence = 0;
    // One unreadable sequence rejects the whole record instead of skipping that scope.
    if (!json::read(seen, sequence)) return std::nullopt;
    record.scopes[scope] = sequence;
  }
  return record;
}

std::optional<exchange::WarehouseRecord> common::json::Record<exchange::WarehouseRecord>::read(
    const Value& value) {
  ObjectReader r(value, {"last_scope"}, UnknownKeys::skip);
  exchange::WarehouseRecord record;
  r.required("last_scope", record.last_scope);
  if (!r.ok()) return std::nullopt;
  return record;
}

namespace config {

namespace json = common::json;

json::Ordered StoredForm<exchange::WarehouseRecord>::write(const exchange::WarehouseRecord& record) {
  json::Ordered out = json::Ordered::object();
  out["last_scope"] = record.last_scope;
  return out;
}

// The reader requires all three of these keys, so leaving one out would make the saved record
// unreadable at the next load.
json::Ordered StoredForm<exchange::ObjectRecord>::write(const exchange::ObjectRecord& record) {
  json::Ordered out = json::Ordered::object();
  out["last_scope"] = record.last_scope;
  out["sales_sequence"] = record.sales_sequence;
  json::Ordered scopes = json::Ordered::object();
  for (const auto& [scope, seen] : record.scopes) scopes[scope] = seen;
  out["scopes"] = std::move(scopes);
  return out;
}

}  // namespace config
