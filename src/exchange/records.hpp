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
  // Empty when the member is absent or null; no reserve document is made from an order with such a
  // line.
  std::optional<double> price;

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
};

template <class Row>
struct Page {
  std::vector<Row> rows;
};

struct StockResult {
  std::optional<std::uint64_t> sku_id;
  std::optional<std::string> service_warehouse_id;
  bool success = false;
};

}  // namespace exchange

template <>
struct common::json::Record<exchange::RemoteLine> {
  static std::optional<exchange::RemoteLine> read(const Value& value);
};

template <>
struct common::json::Record<exchange::RemoteOrder> {
  static std::optional<exchange::RemoteOrder> read(const Value& value);
};

template <class Row>
struct common::json::Record<exchange::Page<Row>> {
  static std::optional<exchange::Page<Row>> read(const Value& value) {
    ObjectReader r(value, {"rows"}, UnknownKeys::skip);
    const Value* rows = r.required("rows");
    if (!r.ok()) return std::nullopt;
    auto read = read_list<Row>(*rows);
    if (!read) return std::nullopt;
    return exchange::Page<Row>{std::move(*read)};
  }
};

template <>
struct common::json::Record<exchange::StockResult> {
  static std::optional<exchange::StockResult> read(const Value& value);
};
