#pragma once
// Reserve documents: active FBS orders become "Operations.xml" files for the
// warehouse product's import utility, one folder per order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/records.hpp"
#include "platform/files.hpp"

namespace exchange {

inline constexpr std::string_view reserve_root = "reserve-review";
inline constexpr std::string_view document_name = "Operations.xml";
inline constexpr std::string_view inactive_document_name = "Не импортировать.xml";

// Codes of the accounting object, the partner and the user, as stored.
struct ReserveCodes {
  std::string object;
  std::string partner;
  std::string user;
};

// Text without the characters XML 1.0 does not allow.
std::string xml_chars(std::string_view text);
// Filtered text with &, <, >, " and ' escaped.
std::string xml_text(std::string_view text);
// "api/order/{id}".
std::string order_path(std::uint64_t order_id);
// A price with exactly two decimals, independent of any locale.
std::string price_text(double price);

// The document of an order, dated with the local time now.
common::Result<std::string> reserve_xml(const RemoteOrder& order,
                                        const std::map<std::uint64_t, std::int32_t>& goods_by_product,
                                        const std::map<std::int32_t, std::string>& good_codes,
                                        const ReserveCodes& codes);
// The same with the date text given ("%Y-%m-%d %H:%M:%S").
common::Result<std::string> reserve_xml_at(const RemoteOrder& order,
                                           const std::map<std::uint64_t, std::int32_t>& goods_by_product,
                                           const std::map<std::int32_t, std::string>& good_codes,
                                           const ReserveCodes& codes, const std::string& built_at);

// The UTC time a week before `now`, with "+00:00" as its offset.
std::string modified_since(common::SystemTime now);
// Orders the reserves stage looks at: FBS of this organization and warehouse from a marketplace.
bool reservable(const RemoteOrder& order, const config::Settings& settings);
bool active_status(const RemoteOrder& order);
// The re-read order still is the listed one.
bool same_listing(const RemoteOrder& listed, const RemoteOrder& reread);

std::filesystem::path order_folder(const std::filesystem::path& data_dir,
                                   const config::Settings& settings, std::uint64_t order_id);
// The same under the folder of `scope`, a scope read from the record.
std::filesystem::path order_folder(const std::filesystem::path& data_dir, const std::string& scope,
                                   std::uint64_t order_id);
// ".tmp" and 6 letters or digits: how a document being written is named.
bool is_temp_name(std::string_view name);
// Either document name is present (a failure to look counts as absent).
bool has_document(const std::filesystem::path& folder);
// The document written and flushed under a temporary name in its folder, not
// yet importable; removed when dropped unless placed.
common::Result<platform::TempFile> prepare_document(const std::filesystem::path& folder,
                                                    std::string_view text);
enum class Placed {
  placed,  // the file is "Operations.xml" now
  taken,   // a file of that name was there; the prepared one is removed
  failed,  // the rename failed; the prepared one is removed
};
// Gives the prepared file the name "Operations.xml", never replacing one.
Placed place_document(platform::TempFile& document, const std::filesystem::path& folder);
// A document left under its temporary name `name` by a stop after it was
// recorded: true when it now is "Operations.xml"; false when it is gone (it
// was placed before the stop) or a document of that name was there.
common::Result<bool> place_recorded(const std::filesystem::path& folder, const std::string& name);
// prepare_document and place_document, each failure with its message.
common::Status write_document(const std::filesystem::path& folder, std::string_view text);
// Renames "Operations.xml" to the inactive name, when there is one.
common::Status mark_inactive(const std::filesystem::path& folder);

// One order whose document was written.
struct ReserveEntry {
  common::SystemTime seen;  // when it was last listed, in whole seconds
  // The scope whose folder holds its document; empty for orders recorded
  // before the record kept it, whose documents are looked for in the
  // current scope's folder.
  std::string scope;
  // The temporary name of a document recorded before it was placed; empty
  // once placed.
  std::string pending;

  bool operator==(const ReserveEntry&) const = default;
};

// The orders of one cabinet whose document was written. It outlives the
// files (the import utility takes them) and the scope (another folder), so an
// order is written once while it can still be listed. A document is recorded
// before it gets its importable name, so every document the import utility
// can take is in the record.
struct ReserveRecord {
  std::map<std::uint64_t, ReserveEntry> orders;

  [[nodiscard]] bool has(std::uint64_t order_id) const { return orders.contains(order_id); }
  // Records the order as written into the folder of `scope`, listed at `now`.
  void add(std::uint64_t order_id, common::SystemTime now, std::string scope, std::string pending = {});
  // A recorded order listed again at `now`; true when the record changed (it
  // was last listed more than a day before, or after `now` by a clock set
  // wrong since).
  bool note(std::uint64_t order_id, common::SystemTime now);
  // Keeps at most `reserve_record_orders`, forgetting those listed longest
  // ago and never one of `listed`; true when any was forgotten.
  bool bound(const std::set<std::uint64_t>& listed);
  bool operator==(const ReserveRecord&) const = default;
};

// Orders kept at most: a listing holds at most 2,500 orders of one week, so
// this is half a year of the busiest shop, in a file of a few megabytes.
inline constexpr std::size_t reserve_record_orders = 50'000;

// "reserve-record-{cabinet}.json" in the data folder.
std::filesystem::path reserve_record_path(const std::filesystem::path& data_dir,
                                          const config::Settings& settings);
// What a lost record is rebuilt from: every order folder under any scope's
// folder counts as written there (the import utility takes the file and may
// leave its folder), unless it holds a temporary file (a write that stopped
// before it was recorded).
ReserveRecord record_from_folders(const std::filesystem::path& data_dir, common::SystemTime now);

struct Summary;

inline constexpr int reserve_pages = 25;
inline constexpr int reserve_page_size = 100;

// The reserves stage: a document for every new active FBS order of the last
// week, and the documents of orders that ended renamed aside.
common::Status reserves(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                        const config::Settings& settings, const std::filesystem::path& data_dir,
                        Summary& summary, const common::Deadline& deadline);

}  // namespace exchange

template <>
struct common::json::Record<exchange::ReserveRecord> {
  static std::optional<exchange::ReserveRecord> read(const Value& value);
};

template <>
struct config::StoredForm<exchange::ReserveRecord> {
  static void write(const exchange::ReserveRecord& record, common::json::PrettyWriter& out);
  static exchange::ReserveRecord missing() { return {}; }
};
