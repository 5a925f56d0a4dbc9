#pragma once
// Records of the order and stock API: what the exchange reads from the
// service (orders, pages of orders, stock results) and the order line it writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace exchange {

struct RemoteLine {
  std::uint64_t product_id = 0;
  std::int32_t quantity = 0;
  std::optional<double> price;

  static std::optional<RemoteLine> read(const common::json::Value& value);
  // {"price":…,"productId":…,"quantity":…}; a price that is not finite is null.
  [[nodiscard]] common::json::Value write() const;
  bool operator==(const RemoteLine&) const = default;
};

struct RemoteOrder {
  std::uint64_t id = 0;
  std::optional<std::string> external_order_id;
  std::optional<std::uint64_t> organization_id;
  std::optional<std::uint64_t> warehouse_id;
  std::optional<std::string> status;
  std::optional<std::string> type;
  std::optional<std::string> service;
  std::vector<RemoteLine> products;

  static std::optional<RemoteOrder> read(const common::json::Value& value);
};

template <class Row>
struct Page {
  std::vector<Row> rows;

  static std::optional<Page> read(const common::json::Value& value) {
    common::json::ObjectReader r(value, {"rows"}, common::json::UnknownKeys::skip);
    const common::json::Value* rows = r.required("rows");
    if (!r.ok() || !rows->is_array()) return std::nullopt;
    Page page;
    for (const auto& element : *rows) {
      auto row = Row::read(element);
      if (!row) return std::nullopt;
      page.rows.push_back(std::move(*row));
    }
    return page;
  }
};

struct StockResult {
  std::optional<std::uint64_t> sku_id;
  std::optional<std::string> service_warehouse_id;
  bool success = false;

  static std::optional<StockResult> read(const common::json::Value& value);
};

}  // namespace exchange
