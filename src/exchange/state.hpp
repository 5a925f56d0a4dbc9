#pragma once
// The exchange state of one connection: how far sales went, which stock the
// service accepted, which SKUs must be sent again, and the times shown in
// the window. One file "state-{scope}.json" per connection.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"

namespace exchange {

struct StockUpdate {
  common::SystemTime time;
  std::uint64_t products = 0;

  bool operator==(const StockUpdate&) const = default;
};

struct History {
  std::optional<common::SystemTime> last_sales_check;
  std::optional<StockUpdate> last_stock_update;

  void serialize(common::json::PrettyWriter& out) const;
  bool operator==(const History&) const = default;
};

// The quantity the service accepted per SKU, ascending by SKU. It changes
// only through its own members, each of which gives the changed stock a new
// version; a copy shares the version of what it copied. So one version always
// stands for one content, and a text written from a version is still its text
// while the stock holds that version: no walk over the SKUs tells it.
class DeliveredStock {
 public:
  using Map = std::map<std::uint64_t, std::int32_t>;
  // What stands for one content; held by a text written from it, so that no
  // other content gets its address while the text lives.
  struct Version {};

  DeliveredStock();
  DeliveredStock(Map items);  // NOLINT(google-explicit-constructor): a stock is its map
  DeliveredStock(std::initializer_list<Map::value_type> items);

  [[nodiscard]] const Map& items() const { return items_; }
  [[nodiscard]] Map::const_iterator begin() const { return items_.begin(); }
  [[nodiscard]] Map::const_iterator end() const { return items_.end(); }
  [[nodiscard]] Map::const_iterator find(std::uint64_t sku) const { return items_.find(sku); }
  [[nodiscard]] bool contains(std::uint64_t sku) const { return items_.contains(sku); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] const std::shared_ptr<const Version>& version() const { return version_; }
  // The items in ascending SKU order, side by side in memory: an ordered walk
  // over 20,000 of them takes a fraction of the tree's. Made again only after
  // a change; the span lasts until the next change.
  [[nodiscard]] std::span<const std::pair<std::uint64_t, std::int32_t>> sorted() const;

  void set(std::uint64_t sku, std::int32_t quantity);
  // The number of SKUs removed (0 or 1).
  std::size_t erase(std::uint64_t sku);
  void clear();

  friend bool operator==(const DeliveredStock& a, const DeliveredStock& b) { return a.items_ == b.items_; }

 private:
  void changed();

  // The flat copy of the items that sorted() gave, and the version it was made of.
  struct Flat {
    std::shared_ptr<const Version> of;
    std::vector<std::pair<std::uint64_t, std::int32_t>> items;
  };

  Map items_;
  std::shared_ptr<const Version> version_;
  mutable Flat flat_;
};

struct State {
  std::string scope;
  std::optional<std::int32_t> sales_cursor;
  std::set<std::uint64_t> dirty_skus;
  DeliveredStock delivered_stock;
  History history;

  bool operator==(const State&) const = default;
};

// The file text of a state, built again only in the part that changed since
// the text it gave last: the delivered stock, which a sale or a marked SKU
// leaves as it was, is kept as text with the version it was written from.
// Every text is byte for byte what a save of the state alone writes.
class StateText {
 public:
  // Nothing when the scope is not valid UTF-8.
  std::optional<std::string> of(const State& state);

 private:
  std::shared_ptr<const DeliveredStock::Version> version_;  // what stock_ was written from
  std::string stock_;
};

struct LoadedState {
  std::filesystem::path path;
  State state;
  StateText text{};  // what its last save through it wrote of the delivered stock
};

std::filesystem::path state_path(const std::filesystem::path& data_dir,
                                 const config::Settings& settings);
// The state of the settings' connection (fresh when there is no file yet).
common::Result<LoadedState> load_state(const std::filesystem::path& data_dir,
                                       const config::Settings& settings);
common::Result<History> history(const std::filesystem::path& data_dir,
                                const config::Settings& settings);
common::Status save_state(const std::filesystem::path& path, const State& state);
// The same save of the state to its file, its text built with the text kept
// from its last save: what saves again and again with few changes calls.
common::Status save_state(LoadedState& state);
// An id written as a JSON key of a record file: decimal digits only, in the
// unsigned 64-bit range.
std::optional<std::uint64_t> decimal_key(const std::string& key);

// A failure to read the record file at `path`, with the file's name after
// the store's sentence, so that the one file to look at is known.
common::Error naming_file(common::Error error, const std::filesystem::path& path);

// A record file of the exchange read through the store, failures naming it.
template <class T>
common::Result<T> load_record_file(const std::filesystem::path& path) {
  auto record = config::load_json<T>(path);
  if (!record) return std::unexpected(naming_file(std::move(record.error()), path));
  return record;
}

// The state last read from its file, kept with the identity that file had, so
// that a file nobody changed since is not read and parsed again on every
// tick. A file replaced or written by anyone (a save of the run included)
// has another identity and is read anew. The owner keeps it between runs;
// every load hands out a copy of its own.
class StateCache {
 public:
  // What load_state gives for the settings' connection.
  common::Result<LoadedState> load(const std::filesystem::path& data_dir,
                                   const config::Settings& settings);
  // What history gives for the settings' connection.
  common::Result<History> history(const std::filesystem::path& data_dir,
                                  const config::Settings& settings);
  // What load gives, handed over without a copy: the cache holds nothing
  // until the state is given back.
  common::Result<LoadedState> take(const std::filesystem::path& data_dir,
                                   const config::Settings& settings);
  // Keeps a state handed out by take again when its file still has the
  // identity it had then: nothing wrote it, so the state is still its text.
  void give_back(LoadedState state);

 private:
  common::Result<const State*> current(const std::filesystem::path& data_dir,
                                       const config::Settings& settings);

  std::filesystem::path path_;
  std::optional<platform::FileIdentity> identity_;  // nothing: no file was read
  std::optional<platform::FileIdentity> lent_;      // the identity of a taken state
  State state_;
};

}  // namespace exchange

template <>
struct common::json::Record<exchange::State> {
  static std::optional<exchange::State> read(const Value& value);
};

template <>
struct config::StoredForm<exchange::State> {
  static void write(const exchange::State& state, common::json::PrettyWriter& out);
  static exchange::State missing() { return {}; }
};
