#pragma once
// Retail sales transfer: sale documents become finished retail orders,
// each verified against what the service stored before the cursor moves.

#include <optional>
#include <string>
#include <vector>

#include "ambrova/sales.hpp"
#include "auth/auth.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/object_record.hpp"
#include "exchange/records.hpp"
#include "exchange/state.hpp"

namespace exchange {

// "AW-{source_code}-{source_object}-{acct}".
std::string external_id(const config::Settings& settings, std::int32_t acct);
// The order lines of a sale, or the first reason it cannot be sent.
common::Result<std::vector<RemoteLine>> retail_lines(const config::Settings& settings,
                                                     const ambrova::Sale& sale);
// Marks the SKUs of the sale's linked goods for the next stock upload.
void mark_sold_skus(const std::vector<ambrova::SaleLine>& lines, const config::Settings& settings,
                    State& state);
// Checks that the stored order is exactly the expected finished retail order.
common::Status verify_sale(const config::Settings& settings, const std::string& external_id,
                           const std::vector<RemoteLine>& expected, const RemoteOrder& order);
// The sale's wall-clock time with the connection's UTC offset, as RFC 3339.
// Dates outside the years 1678 to 2262 (or not a real date and time) are refused.
common::Result<std::string> created_date(const ambrova::SqlDateTime& sale_date,
                                         std::int32_t utc_offset_minutes);
// The JSON body of POST "api/order/" (keys in byte order).
common::json::Value order_body(const config::Settings& settings, const std::string& external_id,
                               const std::string& created, const std::vector<RemoteLine>& lines);

struct Summary;

inline constexpr int sale_batches_per_run = 10;

// The one order with this external id, nothing, or the duplicate message.
common::Result<std::optional<RemoteOrder>> find_retail_order(const auth::Cabinet& cabinet,
                                                             const config::Settings& settings,
                                                             const std::string& external_id,
                                                             const common::Deadline& deadline);
// Finds or creates the sale's order and verifies what the service stored.
common::Status sync_sale(const auth::Cabinet& cabinet, const config::Settings& settings,
                         const ambrova::Sale& sale, const std::string& external_id,
                         const std::vector<RemoteLine>& lines, const common::Deadline& deadline);
// The sales stage: the anchor on the first run, then up to 10 batches; the
// entry learns before the first sale of the run may go out.
common::Status transfer_sales(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                              const config::Settings& settings, LoadedState& state,
                              ObjectEntry& entry, Summary& summary,
                              const common::Deadline& deadline);

}  // namespace exchange
