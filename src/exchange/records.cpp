/*
 * Reads order lines, orders and stock results from JSON and writes an order line back. Each reader
 * fills a local record field by field and tests the reader's outcome before returning it, so a
 * refused value yields nullopt, not a half-filled record.
 */
#include "exchange/records.hpp"

#include <cmath>

namespace json = common::json;

std::optional<exchange::RemoteLine> json::Record<exchange::RemoteLine>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::RemoteLine line;
  r.required("productId", line.product_id);
  r.required("quantity", line.quantity);
  r.nullable("price", line.price);
  if (!r.ok()) return std::nullopt;
  return line;
}

std::optional<exchange::RemoteOrder> json::Record<exchange::RemoteOrder>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::RemoteOrder order;
  r.required("id", order.id);
  r.nullable("externalOrderId", order.external_order_id);
  r.nullable("organizationId", order.organization_id);
  r.nullable("warehouseId", order.warehouse_id);
  r.nullable("status", order.status);
  r.nullable("type", order.type);
  r.nullable("service", order.service);
  // Without products the vector stays empty, the same as for an empty list; a list that does not
  // read refuses the whole order.
  if (const Value* products = r.optional("products")) {
    auto lines = read_list<exchange::RemoteLine>(*products);
    if (!lines) return std::nullopt;
    order.products = std::move(*lines);
  }
  if (!r.ok()) return std::nullopt;
  return order;
}

std::optional<exchange::StockResult> json::Record<exchange::StockResult>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  exchange::StockResult result;
  r.nullable("skuId", result.sku_id);
  r.nullable("serviceWarehouseId", result.service_warehouse_id);
  // Required, so a missing flag is not mistaken for the default false.
  r.required("success", result.success);
  if (!r.ok()) return std::nullopt;
  return result;
}

namespace exchange {

json::Value RemoteLine::write() const {
  json::Value out = json::Value::object();
  // JSON has no infinity or NaN: 12.5 is written as a number, infinity as null, and the key stays
  // present either way.
  out["price"] = price && std::isfinite(*price) ? json::Value(*price) : json::Value();
  out["productId"] = product_id;
  out["quantity"] = quantity;
  return out;
}

}  // namespace exchange
