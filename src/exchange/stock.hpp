#pragma once
// Stock upload: store quantities of linked goods compared with what the
// service last accepted, sent in chunks and checked item by item.

#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "exchange/records.hpp"
#include "exchange/state.hpp"

namespace exchange {

inline constexpr std::size_t stock_chunk_size = 100;

struct StockChange {
  std::uint64_t sku_id = 0;
  std::int32_t quantity = 0;

  bool operator==(const StockChange&) const = default;
};

// Good ID and quantity, ascending by good ID with one entry per good.
using StoreQuantities = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Orders store rows by good ID; of rows with the same good, the last one read counts.
void sort_store(StoreQuantities& store);

// A store sum as a whole quantity from 0 to 10,000 (negative sums count as 0).
common::Result<std::int32_t> store_quantity(double sum);

std::optional<StockChange> stock_change(std::int32_t good_id, const config::Product& link,
                                        const StoreQuantities& store, const State& state);

// A link as the stock stage reads it; the stage walks the mapping once.
struct StockLink {
  std::int32_t good_id = 0;
  std::uint64_t sku_id = 0;
};
// The links of `mapping` in its order (ascending by good ID).
std::vector<StockLink> stock_links(const config::Mapping& mapping);

// The changes of every link, in ascending good ID order.
std::vector<StockChange> stock_changes(const std::vector<StockLink>& links,
                                       const StoreQuantities& store, const State& state);
std::vector<StockChange> stock_changes(const config::Settings& settings,
                                       const StoreQuantities& store, const State& state);
common::json::Value stock_rows(const std::vector<StockChange>& chunk, std::string_view warehouse);

// Checks an answer against its chunk; gives, per chunk item, whether the
// service accepted it.
common::Result<std::vector<bool>> check_stock_answer(const std::vector<StockChange>& chunk,
                                                     const std::vector<StockResult>& answer,
                                                     std::string_view warehouse);
// Remembers the accepted items; returns how many there were.
std::uint64_t remember_accepted(const std::vector<StockChange>& chunk,
                                const std::vector<bool>& accepted, State& state);

// The answer of PUT "api/wms/stock": a JSON array of results.
struct StockAnswer {
  std::vector<StockResult> items;
};

struct Summary;

// The store sums of the linked goods of the object, as whole quantities.
common::Result<StoreQuantities> store_quantities(ambrova::SqlClient& sql, std::int32_t object,
                                                 const std::vector<StockLink>& links,
                                                 const common::Deadline& deadline);
// The stock stage: changed quantities and sold SKUs in chunks of 100.
common::Status upload_stock(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                            const config::Settings& settings, LoadedState& state,
                            Summary& summary, const common::Deadline& deadline);

}  // namespace exchange

template <>
struct common::json::Record<exchange::StockAnswer> {
  static std::optional<exchange::StockAnswer> read(const Value& value);
};
