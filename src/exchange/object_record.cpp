// The record of one database's accounting object: the scope that ran last
// and the sales sequence each scope has seen.

#include "exchange/object_record.hpp"

#include <algorithm>

#include "common/sha256.hpp"

namespace exchange {

namespace {

void add_piece(std::string& bytes, std::string_view piece) {
  // The zero byte ends each piece, so "ab" then "c" and "a" then "bc" give different bytes and
  // therefore different keys.
  bytes.append(piece);
  bytes.push_back('\0');
}

// Keeps the record bounded, never dropping `keep`.
void forget_oldest(ObjectRecord& record, const std::string& keep) {
  while (record.scopes.size() > object_record_scopes) {
    auto oldest = record.scopes.end();
    for (auto it = record.scopes.begin(); it != record.scopes.end(); ++it) {
      if (it->first == keep) continue;
      // The scope with the smallest seen sequence goes first; on a tie, the one met first in the
      // map's order.
      if (oldest == record.scopes.end() || it->second < oldest->second) oldest = it;
    }
    // While the limit is at least 1, a record above it holds some scope besides `keep`, so
    // `oldest` points at a real entry here.
    record.scopes.erase(oldest);
  }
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

// Returns whether the state changed, so that the caller knows to save it.
bool forget_stock_after(const std::string& last_scope, const std::string& scope, State& state) {
  // No record yet (a first run, or the first since this record exists): the
  // state is taken as it stands.
  if (last_scope.empty() || last_scope == scope || state.delivered_stock.empty()) return false;
  // Another scope may have set this warehouse's stock meanwhile.
  state.delivered_stock.clear();
  return true;
}

bool forget_on_entry(const ObjectRecord& record, const std::string& scope, State& state) {
  // The state as it stands after no other scope, or with no record yet.
  if (record.last_scope.empty() || record.last_scope == scope) return false;
  bool changed = forget_stock_after(record.last_scope, scope, state);
  const auto seen = record.scopes.find(scope);
  // Say this scope entered at sequence 4 and another then raised it to 5: 4 differs from 5, and
  // the cursor is dropped. Had the other scope sent no sales, the sequence would still be 4 and
  // the cursor would stay. A scope not in the record, whether new or dropped by forget_oldest, is
  // treated as if sales had gone out elsewhere.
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
  auto record = config::load_json<ObjectRecord>(path);
  if (!record) return std::unexpected(record.error());
  const auto warehouse_path = warehouse_record_path(data_dir, settings);
  auto warehouse = config::load_json<WarehouseRecord>(warehouse_path);
  if (!warehouse) return std::unexpected(warehouse.error());
  const std::string scope = settings.scope();
  const bool forgot = forget_on_entry(*record, scope, state.state);
  // The warehouse test stands left of `||` so that it runs even when the object record has already
  // caused a change. The state is saved before either record: if the run stops in between, the
  // records still name the other scope and the next open forgets again.
  if (forget_stock_after(warehouse->last_scope, scope, state.state) || forgot) {
    if (auto saved = save_state(state.path, state.state); !saved) return std::unexpected(saved.error());
  }
  const ObjectRecord before = *record;
  enter(*record, scope);
  // Entering again with the same scope and sequence changes nothing, so the file is not rewritten.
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
