#pragma once
// The local store and the saved settings: the one JSON reader and writer of
// the data folder's files, `Settings` with its checks and derived keys, and
// the product links of a catalog.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/secret_store.hpp"

namespace config {

// ---- Local JSON store ----------------------------------------------------

inline constexpr std::uintmax_t file_size_limit = 8'388'608;

// How one value type is kept in a file: its JSON form and the value a
// missing file stands for. Each stored type specialises it, next to its
// reader common::json::Record. A form that writes into a PrettyWriter may
// say `written_in_pieces`: its text then goes to the file as it is written.
template <class T>
struct StoredForm;

namespace detail {
// The whole file, or nothing when it does not exist.
common::Result<std::optional<std::string>> read_local_file(const std::filesystem::path& path);
common::Status replace_local_file(const std::filesystem::path& path, std::string_view text);
// The same with the text a codec writes into the writer it is given, put
// into the file in pieces as it is written.
common::Status replace_local_file(const std::filesystem::path& path,
                                  const std::function<void(common::json::PrettyWriter&)>& write);
std::unexpected<common::Error> corrupt_file();
std::unexpected<common::Error> unwritable_file();

// The file's text: written straight by a codec that writes into a
// PrettyWriter, else the pretty text of the JSON value its codec gives.
template <class T>
std::optional<std::string> pretty_text(const T& value) {
  if constexpr (requires(common::json::PrettyWriter& w) { StoredForm<T>::write(value, w); }) {
    common::json::PrettyWriter writer;
    StoredForm<T>::write(value, writer);
    return std::move(writer).finish();
  } else {
    return common::json::dump_pretty(StoredForm<T>::write(value));
  }
}
}  // namespace detail

template <class T>
common::Result<T> load_json(const std::filesystem::path& path) {
  auto bytes = detail::read_local_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return StoredForm<T>::missing();
  auto record = common::json::read_text<T>(**bytes);
  if (!record) return detail::corrupt_file();
  return std::move(*record);
}

template <class T>
common::Status save_json(const std::filesystem::path& path, const T& value) {
  if constexpr (requires { requires StoredForm<T>::written_in_pieces; }) {
    return detail::replace_local_file(
        path, [&value](common::json::PrettyWriter& writer) { StoredForm<T>::write(value, writer); });
  } else {
    auto text = detail::pretty_text(value);
    if (!text) return detail::unwritable_file();
    return detail::replace_local_file(path, *text);
  }
}

// "published-links-{}.json" holds one JSON string; a missing file is the empty text.
template <>
struct StoredForm<std::string> {
  static common::json::Ordered write(const std::string& value) { return value; }
  static std::string missing() { return {}; }
};

// ---- Settings record -----------------------------------------------------

enum class Source { Ambrova };

struct Product {
  std::uint64_t product_id = 0;
  std::uint64_t sku_id = 0;
  std::optional<std::string> label;

  bool operator==(const Product&) const = default;
};

using Mapping = std::map<std::int32_t, Product>;

struct ProductLinks {
  Mapping mapping;
  std::set<std::int32_t> excluded;
  bool auto_ = false;

  bool operator==(const ProductLinks&) const = default;
};

struct Settings {
  bool enabled = false;
  Source source = Source::Ambrova;
  std::string sql_host = "localhost";
  std::uint16_t sql_port = 1433;
  std::string sql_db;
  std::string sql_ca_file;
  std::int32_t sql_utc_offset_minutes = 180;
  std::string sql_user;
  std::string source_code;
  std::int32_t source_object = 0;
  std::int32_t currency_id = 0;
  std::uint64_t cabinet_id = 0;
  std::uint64_t organization_id = 0;
  std::uint64_t warehouse_id = 0;
  bool export_sales = true;
  bool export_stock = false;
  bool import_marketplace = false;
  std::int32_t reserve_partner_id = 0;
  std::int32_t reserve_user_id = 0;
  Mapping mapping;
  bool auto_link_products = false;
  std::set<std::int32_t> auto_link_excluded;

  bool operator==(const Settings&) const = default;

  // "Заполните подключение SQL" unless host, offset, port and user are usable.
  [[nodiscard]] common::Status validate_sql_server() const;
  // The first problem of the whole connection, in a fixed order.
  [[nodiscard]] common::Status validate_connection() const;
  // Links must be few enough, positive, non-zero and one-to-one.
  [[nodiscard]] common::Status validate_links() const;
  // The part of validate_links that does not read the ids: enough for links
  // whose ids are those of links that passed validate_links before.
  [[nodiscard]] common::Status validate_link_counts() const;

  // Key of the connection: names the exchange state file and reserve folder.
  [[nodiscard]] std::string scope() const;
  // Key of the catalog: names the links files and the published links.
  [[nodiscard]] std::string catalog_key() const;
  // True when both name the same SQL Server login in the same cabinet.
  [[nodiscard]] bool same_connection(const Settings& other) const;
  // True when both belong to the same catalog (the inputs of catalog_key).
  [[nodiscard]] bool same_catalog(const Settings& other) const;

  [[nodiscard]] ProductLinks product_links() const;

  // The keychain entry of the SQL password.
  static common::Result<platform::SecretEntry> password_entry(platform::SecretStore& store);
  // The SQL password kept in the keychain, or why there is none.
  static common::Result<common::Secret> stored_password(platform::SecretStore& store);
};

inline constexpr std::string_view secret_service = "ru.tarvik.ambrova";
inline constexpr std::string_view sql_password_account = "sql-password";
inline constexpr std::string_view settings_file_name = "settings.json";

template <>
struct StoredForm<Settings> {
  // Up to 8 MiB: not held whole while it is saved.
  static constexpr bool written_in_pieces = true;
  static void write(const Settings& value, common::json::PrettyWriter& out);
  static Settings missing() { return {}; }
};

template <>
struct StoredForm<ProductLinks> {
  static void write(const ProductLinks& value, common::json::PrettyWriter& out);
  static ProductLinks missing() { return {}; }
};

std::filesystem::path settings_path(const std::filesystem::path& data_dir);
std::filesystem::path links_path(const std::filesystem::path& data_dir, const Settings& settings);

// Checks the links, writes "settings.json" and only then replaces `current`.
common::Status save_settings(const Settings& incoming, Settings& current,
                             const std::filesystem::path& data_dir);

// Gives `incoming` the links of its catalog: kept from `current` when the
// catalog is the same; otherwise the current catalog's links are parked in
// its links file and the new catalog's links file is read. `incoming` is
// unchanged when a step fails.
common::Status take_catalog_links(Settings& incoming, const Settings& current,
                                  const std::filesystem::path& data_dir);

}  // namespace config

template <>
struct common::json::Record<config::Settings> {
  // The same good ID given twice in "mapping": the later entry wins.
  static constexpr std::string_view last_wins_member = "mapping";
  static std::optional<config::Settings> read(const Value& value);
};

template <>
struct common::json::Record<config::ProductLinks> {
  static constexpr std::string_view last_wins_member = "mapping";
  static std::optional<config::ProductLinks> read(const Value& value);
};
