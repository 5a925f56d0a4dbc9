// The JSON form of "settings.json": all 22 keys in a fixed order on writing;
// on reading, unknown or repeated keys, wrong types and out-of-range numbers
// refuse the whole file.

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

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

void write_product(const Product& product, json::PrettyWriter& out) {
  out.begin_object();
  out.key("product_id");
  out.integer(product.product_id);
  out.key("sku_id");
  out.integer(product.sku_id);
  if (product.label) {
    out.key("label");
    out.string(*product.label);
  }
  out.end_object();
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

void write_mapping(const Mapping& mapping, json::PrettyWriter& out) {
  out.begin_object();
  for (const auto& [id, product] : mapping) {
    out.key(std::to_string(id));
    write_product(product, out);
  }
  out.end_object();
}

void write_id_set(const std::set<std::int32_t>& ids, json::PrettyWriter& out) {
  out.begin_array();
  for (std::int32_t id : ids) out.integer(id);
  out.end_array();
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

void JsonCodec<Settings>::write(const Settings& s, json::PrettyWriter& out) {
  const auto member = [&out](std::string_view key, const auto& value) {
    out.key(key);
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, bool>) {
      out.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
      out.integer(value);
    } else {
      out.string(value);
    }
  };
  out.begin_object();
  member("enabled", s.enabled);
  member("source", std::string_view("ambrova"));
  member("sql_host", s.sql_host);
  member("sql_port", s.sql_port);
  member("sql_db", s.sql_db);
  member("sql_ca_file", s.sql_ca_file);
  member("sql_utc_offset_minutes", s.sql_utc_offset_minutes);
  member("sql_user", s.sql_user);
  member("source_code", s.source_code);
  member("source_object", s.source_object);
  member("currency_id", s.currency_id);
  member("cabinet_id", s.cabinet_id);
  member("organization_id", s.organization_id);
  member("warehouse_id", s.warehouse_id);
  member("export_sales", s.export_sales);
  member("export_stock", s.export_stock);
  member("import_marketplace", s.import_marketplace);
  member("reserve_partner_id", s.reserve_partner_id);
  member("reserve_user_id", s.reserve_user_id);
  out.key("mapping");
  detail::write_mapping(s.mapping, out);
  member("auto_link_products", s.auto_link_products);
  out.key("auto_link_excluded");
  detail::write_id_set(s.auto_link_excluded, out);
  out.end_object();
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
