/*
 * Turns the service's JSON into order lines, orders and stock results, and writes an order line
 * back as JSON. Each read function gathers refusals in one ObjectReader and looks at ok() before
 * returning, so a caller gets a complete record or nothing. Unknown members are skipped, so
 * additions by the service do not break reading. An order reads its lines through the line reader,
 * and one refused line refuses the order.
 */
#include "exchange/records.hpp"

#include <cmath>

namespace json = common::json;

namespace {

// Reads a member that may be absent or null (both leave `out` empty).
template <class T>
void read_nullable(json::ObjectReader& r, std::string_view key, std::optional<T>& out) {
  const json::Value* value = r.optional(key);
  if (value == nullptr || value->is_null()) return;
  T read{};
  // A present value of the wrong type refuses the whole record, so it is not mistaken for an
  // absent one.
  if (json::read(*value, read)) out = std::move(read); else r.refuse();
}

}  // namespace

std::optional<exchange::RemoteLine> json::Record<exchange::RemoteLine>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::RemoteLine line;
  r.required("productId", line.product_id);
  r.required("quantity", line.quantity);
  if (const Value* price = r.optional("price"); price && !price->is_null()) {
    if (price->is_number()) line.price = price->get<double>(); else r.refuse();
  }
  if (!r.ok()) return std::nullopt;
  return line;
}

std::optional<exchange::RemoteOrder> json::Record<exchange::RemoteOrder>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::RemoteOrder order;
  r.required("id", order.id);
  read_nullable(r, "externalOrderId", order.external_order_id);
  read_nullable(r, "organizationId", order.organization_id);
  read_nullable(r, "warehouseId", order.warehouse_id);
  read_nullable(r, "status", order.status);
  read_nullable(r, "type", order.type);
  read_nullable(r, "service", order.service);
  if (const Value* products = r.optional("products")) {
    // An absent list leaves the order without products, while null or another non-array value
    // refuses it.
    if (!products->is_array()) return std::nullopt;
    for (const auto& element : *products) {
      auto line = Record<exchange::RemoteLine>::read(element);
      if (!line) return std::nullopt;
      order.products.push_back(std::move(*line));
    }
  }
  if (!r.ok()) return std::nullopt;
  return order;
}

std::optional<exchange::StockResult> json::Record<exchange::StockResult>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::StockResult result;
  read_nullable(r, "skuId", result.sku_id);
  read_nullable(r, "serviceWarehouseId", result.service_warehouse_id);
  r.required("success", result.success);
  if (!r.ok()) return std::nullopt;
  return result;
}

namespace exchange {

json::Value RemoteLine::write() const {
  json::Value out = json::Value::object();
  // JSON has no NaN or infinity, so these and an absent price become null, which the reader above
  // takes as no price.
  out["price"] = price && std::isfinite(*price) ? json::Value(*price) : json::Value();
  out["productId"] = product_id;
  out["quantity"] = quantity;
  return out;
}

}  // namespace exchange
