// The JSON form of "settings.json": all 22 keys in a fixed order on writing;
// on reading, unknown or repeated keys, wrong types and out-of-range numbers
// refuse the whole file.

#include <array>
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
  // from_chars accepts leading zeros, so the round trip through to_string is what refuses "007":
  // it parses to 7, whose text is "7". "-0" fails the same way, "12a" stops before the end, and
  // "2147483648" is out of range.
  auto [ptr, ec] = std::from_chars(key.data(), end, id);
  if (ec != std::errc{} || ptr != end || std::to_string(id) != key) return std::nullopt;
  return id;
}

// Both IDs are required and the label may be missing; any other key refuses the product, and with
// it the mapping that holds it.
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
  // A product without a label gets no key at all, which the reader takes back as an absent label.
  if (product.label) {
    out.key("label");
    out.string(*product.label);
  }
  out.end_object();
}

}  // namespace

namespace detail {

// Gives all entries or none: one bad key or product refuses the whole mapping, so the caller never
// sees a part of it. An empty object is a valid empty mapping.
std::optional<Mapping> read_mapping(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  Mapping mapping;
  for (const auto& [key, member] : value.items()) {
    auto id = good_id_key(key);
    auto product = read_product(member);
    if (!id || !product) return std::nullopt;
    // Only canonical keys get here, so "7" and "07" cannot both claim the entry for 7.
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
    // A repeated ID is accepted and kept once, in ascending order: [5, 5, 2] becomes {2, 5} and is
    // written back as [2, 5].
    ids.insert(id);
  }
  return ids;
}

void write_mapping(const Mapping& mapping, json::PrettyWriter& out) {
  out.begin_object();
  for (const auto& [id, product] : mapping) {
    // to_string yields the canonical text that good_id_key demands, so a written mapping can be
    // read again.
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

namespace {

// One key of the file: how it is read into the settings and written from them.
struct Field {
  std::string_view key;
  // Reads the member when present; a value it cannot take refuses the file.
  void (*read)(json::ObjectReader& reader, std::string_view key, Settings& settings);
  // Writes the value alone; the caller must have written the key just before.
  void (*write)(const Settings& settings, json::PrettyWriter& out);
};

template <class T>
void write_value(const T& value, json::PrettyWriter& out) {
  // bool is also an integral type, so it has to be tested first; otherwise the flags would be
  // written as integers.
  if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.integer(value);
  } else {
    out.string(value);
  }
}

// Builds the table entry for a setting that is stored as it is. The member pointer is a template
// argument, so the lambdas capture nothing and can convert to the plain function pointers in
// Field.
template <auto member>
constexpr Field plain(std::string_view key) {
  return {key,
          [](json::ObjectReader& reader, std::string_view name, Settings& settings) {
            // A missing key leaves the member at the default it has in a new Settings.
            reader.optional(name, settings.*member);
          },
          [](const Settings& settings, json::PrettyWriter& out) {
            write_value(settings.*member, out);
          }};
}

// The keys in the order they are written.
constexpr std::array fields{
    plain<&Settings::enabled>("enabled"),
    Field{"source",
          [](json::ObjectReader& reader, std::string_view name, Settings&) {
            // The source is a fixed marker with no member in Settings: it may be missing, but a
            // present value other than "ambrova" refuses the file.
            if (const json::Value* source = reader.optional(name); source && *source != "ambrova") {
              reader.refuse();
            }
          },
          [](const Settings&, json::PrettyWriter& out) { out.string("ambrova"); }},
    plain<&Settings::sql_host>("sql_host"),
    plain<&Settings::sql_port>("sql_port"),
    plain<&Settings::sql_db>("sql_db"),
    plain<&Settings::sql_ca_file>("sql_ca_file"),
    plain<&Settings::sql_utc_offset_minutes>("sql_utc_offset_minutes"),
    plain<&Settings::sql_user>("sql_user"),
    plain<&Settings::source_code>("source_code"),
    plain<&Settings::source_object>("source_object"),
    plain<&Settings::currency_id>("currency_id"),
    plain<&Settings::cabinet_id>("cabinet_id"),
    plain<&Settings::organization_id>("organization_id"),
    plain<&Settings::warehouse_id>("warehouse_id"),
    plain<&Settings::export_sales>("export_sales"),
    plain<&Settings::export_stock>("export_stock"),
    plain<&Settings::import_marketplace>("import_marketplace"),
    plain<&Settings::reserve_partner_id>("reserve_partner_id"),
    plain<&Settings::reserve_user_id>("reserve_user_id"),
    Field{"mapping",
          [](json::ObjectReader& reader, std::string_view name, Settings& settings) {
            if (const json::Value* mapping = reader.optional(name)) {
              auto read = detail::read_mapping(*mapping);
              // The refusal is recorded in the reader and does not stop the loop over the fields;
              // the final check of ok() turns it into a failed read.
              if (read) settings.mapping = std::move(*read); else reader.refuse();
            }
          },
          [](const Settings& settings, json::PrettyWriter& out) {
            detail::write_mapping(settings.mapping, out);
          }},
    plain<&Settings::auto_link_products>("auto_link_products"),
    Field{"auto_link_excluded",
          [](json::ObjectReader& reader, std::string_view name, Settings& settings) {
            if (const json::Value* excluded = reader.optional(name)) {
              auto read = detail::read_id_set(*excluded);
              if (read) settings.auto_link_excluded = std::move(*read); else reader.refuse();
            }
          },
          [](const Settings& settings, json::PrettyWriter& out) {
            detail::write_id_set(settings.auto_link_excluded, out);
          }},
};

// Derived from the table, so the keys the reader accepts and the keys that are written cannot
// drift apart: a new setting needs only its entry in fields.
constexpr auto field_keys = [] {
  std::array<std::string_view, fields.size()> keys{};
  for (std::size_t i = 0; i < fields.size(); ++i) keys[i] = fields[i].key;
  return keys;
}();

}  // namespace

}  // namespace config

// Runs each table entry over a default Settings and checks the reader once at the end, so an older
// file with fewer keys still loads while one bad value discards the whole result.
std::optional<config::Settings> common::json::Record<config::Settings>::read(const Value& value) {
  ObjectReader reader(value, config::field_keys, UnknownKeys::refuse);
  config::Settings settings;
  for (const auto& field : config::fields) field.read(reader, field.key, settings);
  if (!reader.ok()) return std::nullopt;
  return settings;
}

namespace config {

// Writes each key even when its value is the default. The order comes from the table, not from the
// order of members in Settings.
void StoredForm<Settings>::write(const Settings& settings, json::PrettyWriter& out) {
  out.begin_object();
  for (const Field& field : fields) {
    out.key(field.key);
    field.write(settings, out);
  }
  out.end_object();
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / settings_file_name;
}

// The order matters: the links are validated before the file is touched, and current changes only
// after the save has succeeded. On a failure the settings in memory therefore stay as they were.
common::Status save_settings(const Settings& incoming, Settings& current,
                             const std::filesystem::path& data_dir) {
  if (auto valid = incoming.validate_links(); !valid) return valid;
  if (auto saved = save_json(settings_path(data_dir), incoming); !saved) return saved;
  current = incoming;
  return {};
}

}  // namespace config
