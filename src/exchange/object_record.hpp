#pragma once
// Which scope last ran on one database's accounting object, and when sales
// last went out under each scope: a scope entered again after another one
// forgets what it remembered of the service, and takes its sales anchor
// afresh when sales went out elsewhere meanwhile. One file
// "object-record-{key}.json" per database and object, and one
// "warehouse-record-{cabinet}-{warehouse}.json" per own warehouse, whose
// stock scopes of other objects or databases may set as well.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/state.hpp"

namespace exchange {

struct ObjectRecord {
  // The scope of the last run; empty before the first.
  std::string last_scope;
  // Grows each time sales may go out under some scope.
  std::uint64_t sales_sequence = 0;
  // Per scope, `sales_sequence` as it stood when that scope last ran or sent.
  std::map<std::string, std::uint64_t> scopes;

  bool operator==(const ObjectRecord&) const = default;
};

// The scope of the last run that fed one own warehouse of a cabinet.
struct WarehouseRecord {
  std::string last_scope;

  bool operator==(const WarehouseRecord&) const = default;
};

// Scopes kept at most; the ones that looked longest ago are forgotten first
// (and, entered again, count as entered after sales went out elsewhere).
inline constexpr std::size_t object_record_scopes = 1000;

// Key of the database and object: the server, port, database and object.
std::string object_key(const config::Settings& settings);
std::filesystem::path object_record_path(const std::filesystem::path& data_dir,
                                         const config::Settings& settings);

std::filesystem::path warehouse_record_path(const std::filesystem::path& data_dir,
                                            const config::Settings& settings);

// Forgets the delivered stock when `last_scope`, the last scope that ran on
// the same object or warehouse, is another one, or empty (no record) while
// stock was delivered; true when the state changed.
bool forget_stock_after(const std::string& last_scope, const std::string& scope, State& state);
// What entering `scope` changes in its state: after another scope ran, the
// delivered stock is forgotten; after sales went out under another scope
// since this one last looked, the sales cursor is dropped. A missing record
// (empty) counts as another scope that sent: nothing is sent twice. True
// when the state changed.
bool forget_on_entry(const ObjectRecord& record, const std::string& scope, State& state);
// The record after `scope` entered (it has now seen the current sequence).
void enter(ObjectRecord& record, const std::string& scope);

// The record of the run's database and object, entered by its scope.
class ObjectEntry {
 public:
  // Applies the entry to the loaded state and saves it, then saves the
  // records: a stop between them enters again on the next run.
  static common::Result<ObjectEntry> open(const std::filesystem::path& data_dir,
                                          const config::Settings& settings, LoadedState& state);

  // Before a sale may go out under this scope: once per run, a new sequence
  // number, saved before anything is sent.
  common::Status sales_going_out();

 private:
  ObjectEntry(std::filesystem::path path, ObjectRecord record, std::string scope)
      : path_(std::move(path)), record_(std::move(record)), scope_(std::move(scope)) {}

  std::filesystem::path path_;
  ObjectRecord record_;
  std::string scope_;
  bool sending_ = false;
};

}  // namespace exchange

template <>
struct common::json::Record<exchange::ObjectRecord> {
  static std::optional<exchange::ObjectRecord> read(const Value& value);
};

template <>
struct config::StoredForm<exchange::ObjectRecord> {
  static common::json::Ordered write(const exchange::ObjectRecord& record);
  static exchange::ObjectRecord missing() { return {}; }
};

template <>
struct common::json::Record<exchange::WarehouseRecord> {
  static std::optional<exchange::WarehouseRecord> read(const Value& value);
};

template <>
struct config::StoredForm<exchange::WarehouseRecord> {
  static common::json::Ordered write(const exchange::WarehouseRecord& record);
  static exchange::WarehouseRecord missing() { return {}; }
};
