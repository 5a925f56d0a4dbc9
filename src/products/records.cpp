// The service's product records read from JSON: unknown keys skipped, null
// taken as absent for every optional field, anything else of the wrong type
// refusing the whole answer.

#include "products/catalog.hpp"

namespace json = common::json;

// The reader keeps track of failures across the field calls, so one ok() check at the end is
// enough; a partly filled model is dropped, not returned.
std::optional<products::Model> json::Record<products::Model>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  products::Model model;
  r.nullable("name", model.name);
  r.nullable("article", model.article);
  if (!r.ok()) return std::nullopt;
  return model;
}

std::optional<products::View> json::Record<products::View>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  products::View view;
  r.nullable("color", view.color);
  // The nested model is read through its own Record, so a malformed model makes the view fail as
  // well.
  r.nullable("model", view.model);
  if (!r.ok()) return std::nullopt;
  return view;
}

std::optional<products::Barcode> json::Record<products::Barcode>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  products::Barcode barcode;
  // An entry without its text is refused, unlike the optional fields of the other records.
  r.required("barcode", barcode.barcode);
  if (!r.ok()) return std::nullopt;
  return barcode;
}

std::optional<products::RemoteProduct> json::Record<products::RemoteProduct>::read(
    const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  products::RemoteProduct product;
  // Only the id is required. A product without SKU or organization still reads; whether it may be
  // linked is decided later by available.
  r.required("id", product.id);
  r.nullable("skuId", product.sku_id);
  r.nullable("organizationId", product.organization_id);
  r.nullable("deleted", product.deleted);
  r.nullable("name", product.name);
  r.nullable("size", product.size);
  r.nullable("article", product.article);
  r.nullable("view", product.view);
  // Stays nullopt when absent, which differs from an empty list, so users such as product_text
  // test it before looping.
  r.nullable("barcodes", product.barcodes);
  if (!r.ok()) return std::nullopt;
  return product;
}

std::optional<products::Page> json::Record<products::Page>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  const Value* rows = r.required("rows");
  // Must come before the dereference below: rows is only usable once the required key was found.
  if (!r.ok()) return std::nullopt;
  auto read = json::read_list<products::RemoteProduct>(*rows);
  if (!read) return std::nullopt;
  return products::Page{std::move(*read)};
}
