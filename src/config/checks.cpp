// Checks of the settings and the keys derived from them.

#include <bit>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "config/config.hpp"

namespace config {

namespace {

// Both limits are inclusive: exactly 20,000 links pass.
constexpr std::size_t max_links = 20'000;
constexpr std::size_t max_excluded = 100'000;

// A set of non-zero ids with room for `capacity` of them, open addressing
// in one block (zero marks a free slot). At most two thirds full: short
// probes, and two tables of 20,000 links stay within the core's cache.
class IdTable {
 public:
  // The size is a power of two so that a mask can replace the modulo, and it exceeds the capacity,
  // so a probe always meets a free slot. For 20,000 ids, 30,002 rounds up to 32,768 slots; for
  // none, there are 2.
  explicit IdTable(std::size_t capacity)
      : slots_(std::bit_ceil(capacity + capacity / 2 + 2), 0) {}

  // False when the id is in the table already.
  bool insert(std::uint64_t id) {
    const std::size_t mask = slots_.size() - 1;
    // The multiplier of Fibonacci hashing spreads ids that come in steps.
    for (std::size_t at = (id * 0x9E3779B97F4A7C15ULL) >> 20 & mask;; at = (at + 1) & mask) {
      // A zero id would equal a free slot and be reported as present, so callers must rule out
      // zero first.
      if (slots_[at] == id) return false;
      if (slots_[at] == 0) {
        slots_[at] = id;
        return true;
      }
    }
  }

 private:
  std::vector<std::uint64_t> slots_;
};

std::unexpected<common::Error> links_refused() {
  return common::fail("Укажите однозначное сопоставление ID товаров, productId и skuId");
}

// The length is in bytes. The refused characters keep out paths, user prefixes and named
// instances: db\MAIN fails.
bool usable_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (common::has_white_space(host)) return false;
  return host.find_first_of("/@\\") == std::string_view::npos;
}

// Only ASCII passes, so the byte count here is also the number of characters.
bool valid_source_code(std::string_view code) {
  if (code.empty() || code.size() > 20) return false;
  for (char c : code) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// SHA-256 of the pieces, each followed by one zero byte.
class KeyBuilder {
 public:
  // The zero byte keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise hash the same.
  // The order of calls is part of the key.
  KeyBuilder& add(std::string_view piece) {
    bytes_.append(piece);
    bytes_.push_back('\0');
    return *this;
  }
  template <std::integral T>
  KeyBuilder& add(T number) {
    // The temporary string lives until the inner add has copied it.
    return add(std::string_view(std::to_string(number)));
  }
  [[nodiscard]] std::string digest() const { return common::sha256_hex(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace

common::Status Settings::validate_sql_server() const {
  // The offset runs from 12 hours behind UTC to 14 hours ahead, both ends included.
  const bool ok = usable_host(sql_host) && sql_utc_offset_minutes >= -720 &&
                  sql_utc_offset_minutes <= 840 && sql_port != 0 && !common::is_blank(sql_user);
  if (!ok) return common::fail("Заполните подключение SQL");
  return {};
}

// Returns at the first failed check, so the order decides which message appears when several
// settings are wrong.
common::Status Settings::validate_connection() const {
  if (auto server = validate_sql_server(); !server) return server;
  if (common::is_blank(sql_db)) return common::fail("Укажите имя базы данных");
  if (source_object <= 0 || cabinet_id == 0 || organization_id == 0 || warehouse_id == 0) {
    return common::fail("Выберите объект Ambrova, организацию и склад Tarvik");
  }
  if (!valid_source_code(source_code)) {
    return common::fail("Код источника должен содержать 1–20 латинских букв, цифр или дефисов");
  }
  // The currency matters only for sales: with export_sales off and export_stock on, a currency_id
  // of 0 passes. The test for no stream at all is reached only when sales are off.
  if (export_sales) {
    if (currency_id <= 0) return common::fail("Укажите ID валюты RUB в базе Ambrova");
  } else if (!export_stock && !import_marketplace) {
    return common::fail("Выберите хотя бы один поток обмена");
  }
  if (import_marketplace && (reserve_partner_id <= 0 || reserve_user_id <= 0)) {
    return common::fail("Укажите ID контрагента и пользователя Ambrova для резерва");
  }
  return {};
}

common::Status Settings::validate_link_counts() const {
  if (mapping.size() > max_links || auto_link_excluded.size() > max_excluded) return links_refused();
  return {};
}

// Good ids are unique already as map keys, so only the other two ids need tables. They are
// separate, so one number may serve both as a product id and as a SKU id.
common::Status Settings::validate_links() const {
  if (auto counts = validate_link_counts(); !counts) return counts;
  // Every run and every publication checks all links: two flat tables, no
  // node allocated per id.
  IdTable products(mapping.size());
  IdTable skus(mapping.size());
  for (const auto& [good_id, product] : mapping) {
    // The zero tests must come before the inserts, because zero marks a free slot in the tables.
    if (good_id < 1 || product.product_id == 0 || product.sku_id == 0) return links_refused();
    // Goods 5 and 7 both linked to product 900 fail here on the second one.
    if (!products.insert(product.product_id)) return links_refused();
    if (!skus.insert(product.sku_id)) return links_refused();
  }
  return {};
}

// The user, certificate file and offset are left out, so changing them keeps the same key. Adding,
// dropping or reordering a piece changes every key, and files named by the earlier keys would no
// longer be found.
std::string Settings::scope() const {
  return KeyBuilder()
      .add(sql_host)
      .add(sql_port)
      .add(sql_db)
      .add(source_code)
      .add(source_object)
      .add(cabinet_id)
      .add(organization_id)
      .add(warehouse_id)
      .digest();
}

// The source object, source code and warehouse are left out, so connections that differ only in
// these share one catalog. same_catalog compares these same fields and must change together with
// this list.
std::string Settings::catalog_key() const {
  return KeyBuilder()
      .add("ambrova")
      .add(sql_host)
      .add(sql_port)
      .add(sql_db)
      .add(cabinet_id)
      .add(organization_id)
      .digest();
}

// Unlike same_catalog, this compares the user and certificate file but not the organization.
bool Settings::same_connection(const Settings& other) const {
  return cabinet_id == other.cabinet_id && sql_host == other.sql_host &&
         sql_port == other.sql_port && sql_db == other.sql_db && sql_user == other.sql_user &&
         sql_ca_file == other.sql_ca_file;
}

bool Settings::same_catalog(const Settings& other) const {
  return sql_host == other.sql_host && sql_port == other.sql_port && sql_db == other.sql_db &&
         cabinet_id == other.cabinet_id && organization_id == other.organization_id;
}

// The entry's name is built from constants, not from any setting, so all connections share one
// stored password.
common::Result<platform::SecretEntry> Settings::password_entry(platform::SecretStore& store) {
  auto entry = platform::SecretEntry::make(store, std::string(secret_service),
                                           std::string(sql_password_account));
  if (!entry) return common::fail("Хранилище пароля SQL недоступно");
  return std::move(*entry);
}

// A failed read gives the same request to save the password whatever the cause; only a failure to
// make the entry keeps its own message.
common::Result<common::Secret> Settings::stored_password(platform::SecretStore& store) {
  auto entry = password_entry(store);
  if (!entry) return std::unexpected(entry.error());
  auto password = entry->read();
  if (!password) return common::fail("Сохраните пароль подключения SQL");
  return std::move(*password);
}

}  // namespace config
