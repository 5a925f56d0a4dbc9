#pragma once
// Reserve documents: active FBS orders become "Operations.xml" files for the
// warehouse product's import utility, one folder per order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/records.hpp"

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
// Either document name is present (a failure to look counts as absent).
bool has_document(const std::filesystem::path& folder);
// Writes "Operations.xml" through a flushed temporary file, never replacing one.
common::Status write_document(const std::filesystem::path& folder, std::string_view text);
// Renames "Operations.xml" to the inactive name, when there is one.
common::Status mark_inactive(const std::filesystem::path& folder);

// The orders of one cabinet whose document was written, each with the last
// time it was listed. It outlives the files (the import utility takes them)
// and the scope (another folder), so an order is written once while it can
// still be listed.
struct ReserveRecord {
  std::map<std::uint64_t, common::SystemTime> orders;

  [[nodiscard]] bool has(std::uint64_t order_id) const { return orders.contains(order_id); }
  // Records the order as written and listed at `now`; true when the record
  // changed (a new order, or one last listed more than a day ago).
  bool note(std::uint64_t order_id, common::SystemTime now);
  // Forgets the orders not listed within `reserve_record_horizon` of `now`;
  // true when any was forgotten.
  bool forget_old(common::SystemTime now);
  bool operator==(const ReserveRecord&) const = default;
};

// The listing covers a week; an order unlisted for this long has long left it.
inline constexpr std::chrono::days reserve_record_horizon{30};

// "reserve-record-{cabinet}.json" in the data folder.
std::filesystem::path reserve_record_path(const std::filesystem::path& data_dir,
                                          const config::Settings& settings);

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
  static common::json::Ordered write(const exchange::ReserveRecord& record);
  static exchange::ReserveRecord missing() { return {}; }
};
