// The JSON form of "settings.json": all 22 keys in a fixed order on writing;
// on reading, unknown or repeated keys, wrong types and out-of-range numbers
// refuse the whole file.

#include <charconv>
#include <string>

#include "config/config.hpp"
#include "config/json_forms.hpp"

namespace config {

namespace json = common::json;

namespace {

// A mapping key must be the canonical decimal text of a signed 32-bit ID.
std::optional<std::int32_t> good_id_key(const std::string& key) {
  std::int32_t id = 0;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(key.data(), end, id);
  if (ec != std::errc{} || ptr != end || std::to_string(id) != key) return std::nullopt;
  return id;
}

std::optional<Product> read_product(const json::Value& value) {
  json::ObjectReader reader(value, {"product_id", "sku_id", "label"}, json::UnknownKeys::refuse);
  Product product;
  reader.required("product_id", product.product_id);
  reader.required("sku_id", product.sku_id);
  reader.optional("label", product.label);
  if (!reader.ok()) return std::nullopt;
  return product;
}

json::Ordered write_product(const Product& product) {
  json::Ordered out = json::Ordered::object();
  out["product_id"] = product.product_id;
  out["sku_id"] = product.sku_id;
  if (product.label) out["label"] = *product.label;
  return out;
}

}  // namespace

namespace detail {

std::optional<Mapping> read_mapping(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  Mapping mapping;
  for (const auto& [key, member] : value.items()) {
    auto id = good_id_key(key);
    auto product = read_product(member);
    if (!id || !product) return std::nullopt;
    mapping[*id] = std::move(*product);
  }
  return mapping;
}

std::optional<std::set<std::int32_t>> read_id_set(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::set<std::int32_t> ids;
  for (const auto& element : value) {
    std::int32_t id = 0;
    if (!json::read(element, id)) return std::nullopt;
    ids.insert(id);
  }
  return ids;
}

json::Ordered write_mapping(const Mapping& mapping) {
  json::Ordered out = json::Ordered::object();
  // The map's keys are unique and already in order: each is appended as it comes.
  for (const auto& [id, product] : mapping) {
    json::append_new_member(out, std::to_string(id), write_product(product));
  }
  return out;
}

json::Ordered write_id_set(const std::set<std::int32_t>& ids) {
  json::Ordered out = json::Ordered::array();
  for (std::int32_t id : ids) out.push_back(id);
  return out;
}

}  // namespace detail

std::optional<Settings> JsonCodec<Settings>::read(const json::Value& value) {
  json::ObjectReader r(
      value,
      {"enabled", "source", "sql_host", "sql_port", "sql_db", "sql_ca_file",
       "sql_utc_offset_minutes", "sql_user", "source_code", "source_object", "currency_id",
       "cabinet_id", "organization_id", "warehouse_id", "export_sales", "export_stock",
       "import_marketplace", "reserve_partner_id", "reserve_user_id", "mapping",
       "auto_link_products", "auto_link_excluded"},
      json::UnknownKeys::refuse);
  Settings s;
  r.optional("enabled", s.enabled);
  if (const json::Value* source = r.optional("source"); source && *source != "ambrova") r.refuse();
  r.optional("sql_host", s.sql_host);
  r.optional("sql_port", s.sql_port);
  r.optional("sql_db", s.sql_db);
  r.optional("sql_ca_file", s.sql_ca_file);
  r.optional("sql_utc_offset_minutes", s.sql_utc_offset_minutes);
  r.optional("sql_user", s.sql_user);
  r.optional("source_code", s.source_code);
  r.optional("source_object", s.source_object);
  r.optional("currency_id", s.currency_id);
  r.optional("cabinet_id", s.cabinet_id);
  r.optional("organization_id", s.organization_id);
  r.optional("warehouse_id", s.warehouse_id);
  r.optional("export_sales", s.export_sales);
  r.optional("export_stock", s.export_stock);
  r.optional("import_marketplace", s.import_marketplace);
  r.optional("reserve_partner_id", s.reserve_partner_id);
  r.optional("reserve_user_id", s.reserve_user_id);
  if (const json::Value* mapping = r.optional("mapping")) {
    auto read = detail::read_mapping(*mapping);
    if (read) s.mapping = std::move(*read); else r.refuse();
  }
  r.optional("auto_link_products", s.auto_link_products);
  if (const json::Value* excluded = r.optional("auto_link_excluded")) {
    auto read = detail::read_id_set(*excluded);
    if (read) s.auto_link_excluded = std::move(*read); else r.refuse();
  }
  if (!r.ok()) return std::nullopt;
  return s;
}

json::Ordered JsonCodec<Settings>::write(const Settings& s) {
  json::Ordered out = json::Ordered::object();
  out["enabled"] = s.enabled;
  out["source"] = "ambrova";
  out["sql_host"] = s.sql_host;
  out["sql_port"] = s.sql_port;
  out["sql_db"] = s.sql_db;
  out["sql_ca_file"] = s.sql_ca_file;
  out["sql_utc_offset_minutes"] = s.sql_utc_offset_minutes;
  out["sql_user"] = s.sql_user;
  out["source_code"] = s.source_code;
  out["source_object"] = s.source_object;
  out["currency_id"] = s.currency_id;
  out["cabinet_id"] = s.cabinet_id;
  out["organization_id"] = s.organization_id;
  out["warehouse_id"] = s.warehouse_id;
  out["export_sales"] = s.export_sales;
  out["export_stock"] = s.export_stock;
  out["import_marketplace"] = s.import_marketplace;
  out["reserve_partner_id"] = s.reserve_partner_id;
  out["reserve_user_id"] = s.reserve_user_id;
  out["mapping"] = detail::write_mapping(s.mapping);
  out["auto_link_products"] = s.auto_link_products;
  out["auto_link_excluded"] = detail::write_id_set(s.auto_link_excluded);
  return out;
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / settings_file_name;
}

common::Status save_settings(const Settings& incoming, Settings& current,
                             const std::filesystem::path& data_dir) {
  if (auto valid = incoming.validate_links(); !valid) return valid;
  if (auto saved = save_json(settings_path(data_dir), incoming); !saved) return saved;
  current = incoming;
  return {};
}

}  // namespace config
