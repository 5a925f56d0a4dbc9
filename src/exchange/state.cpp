/*
 * Turns a connection's State into JSON text and back, and keeps the last one read in memory.
 * Reading is all or nothing: a malformed part makes read_state refuse the whole record, and
 * load_state also refuses a state of another scope. For writing, write_state lays out the members,
 * while delivered_text makes the large stock part separately, so that StateText can reuse it as
 * long as the stock's version stands. StateCache sits on load_state and lets the file's identity
 * decide whether its state still counts; a state got by take must come back through give_back for
 * the cache to be filled without another read.
 */
#include "exchange/state.hpp"

#include <algorithm>
#include <charconv>

namespace exchange {

namespace json = common::json;

namespace {

std::optional<common::SystemTime> read_time(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return common::parse_rfc3339(value.get_ref<const std::string&>());
}

std::optional<StockUpdate> read_stock_update(const json::Value& value) {
  json::ObjectReader r(value, {"time", "products"}, json::UnknownKeys::skip);
  const json::Value* time = r.required("time");
  StockUpdate update;
  r.required("products", update.products);
  // The `time` pointer may be used only after this check, which covers both required members at
  // once.
  if (!r.ok()) return std::nullopt;
  auto parsed = read_time(*time);
  if (!parsed) return std::nullopt;
  update.time = *parsed;
  return update;
}

std::optional<History> read_history(const json::Value& value) {
  json::ObjectReader r(value, {"last_sales_check", "last_stock_update"}, json::UnknownKeys::skip);
  if (!r.ok()) return std::nullopt;
  History history;
  // Absent and null both leave the field empty, which matches the null that serialize writes. A
  // value that is present but not a time fails the whole history instead of being dropped.
  if (const json::Value* check = r.optional("last_sales_check"); check && !check->is_null()) {
    history.last_sales_check = read_time(*check);
    if (!history.last_sales_check) return std::nullopt;
  }
  if (const json::Value* update = r.optional("last_stock_update"); update && !update->is_null()) {
    history.last_stock_update = read_stock_update(*update);
    if (!history.last_stock_update) return std::nullopt;
  }
  return history;
}

std::optional<DeliveredStock::Map> read_delivered(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  DeliveredStock::Map delivered;
  for (const auto& [key, quantity] : value.items()) {
    // Keys go through decimal_key, which allows leading zeros, so "7" and "007" are the same SKU
    // and the one visited later sets the amount.
    auto sku = decimal_key(key);
    std::int32_t amount = 0;
    if (!sku || !json::read(quantity, amount)) return std::nullopt;
    delivered[*sku] = amount;
  }
  return delivered;
}

std::optional<State> read_state(const json::Value& value) {
  json::ObjectReader r(value, {"scope", "sales_cursor", "dirty_skus", "delivered_stock", "history"},
                       json::UnknownKeys::skip);
  State state;
  r.required("scope", state.scope);
  r.nullable("sales_cursor", state.sales_cursor);
  if (const json::Value* dirty = r.optional("dirty_skus")) {
    // A refusal does not leave the function here; it takes effect at the ok() check below, which
    // drops the whole state.
    if (!dirty->is_array()) r.refuse();
    for (const auto& sku : *dirty) {
      std::uint64_t id = 0;
      if (json::read(sku, id)) state.dirty_skus.insert(id); else r.refuse();
    }
  }
  const json::Value* delivered = r.required("delivered_stock");
  const json::Value* history = r.optional("history");
  // Must come before `delivered` is dereferenced, since a missing required member ends here.
  // `history` may still be null after it, and the state then keeps its empty default history.
  if (!r.ok()) return std::nullopt;
  auto stock = read_delivered(*delivered);
  if (!stock) return std::nullopt;
  state.delivered_stock = std::move(*stock);
  if (history != nullptr) {
    auto read = read_history(*history);
    if (!read) return std::nullopt;
    state.history = std::move(*read);
  }
  return state;
}

// The delivered_stock member's object as the pretty writer gives it one level
// deep, written straight: its keys are decimal digits and its values integers,
// so nothing needs escaping, and the map's SKUs are unique and ascending.
std::string delivered_text(const DeliveredStock& delivered) {
  if (delivered.empty()) return "{}";
  constexpr std::string_view first = "\n    \"";
  constexpr std::string_view next = ",\n    \"";
  constexpr std::string_view colon = "\": ";
  std::string text;
  // Only a size estimate: with the 7 bytes of `next` and the 3 of `colon`, a 9-digit SKU with a
  // 3-digit quantity takes 22 bytes. Longer entries just make the string grow.
  text.reserve(delivered.size() * 24 + 4);
  text += '{';
  // Only the first entry goes without a comma. SKUs 5 and 9 with quantities 2 and 0 give the lines
  // `"5": 2,` and `"9": 0` between the braces.
  std::string_view separator = first;
  char digits[24];  // the longest: 20 digits of a SKU, or a sign and 10 of a quantity
  for (const auto& [sku, quantity] : delivered) {
    text += separator;
    // to_chars writes no terminating zero, so the end pointer it returns bounds the append. Its
    // error code can go unread because the buffer holds the longest number of either type.
    text.append(digits, std::to_chars(digits, std::end(digits), sku).ptr);
    text += colon;
    text.append(digits, std::to_chars(digits, std::end(digits), quantity).ptr);
    separator = next;
  }
  text += "\n  }";
  return text;
}

// `delivered` must be the text of this same state's stock: it goes out raw, and nothing here
// compares the two.
void write_state(const State& state, std::string_view delivered, json::PrettyWriter& out) {
  out.begin_object();
  out.key("scope");
  out.string(state.scope);
  out.key("sales_cursor");
  if (state.sales_cursor) out.integer(*state.sales_cursor); else out.null();
  out.key("dirty_skus");
  out.begin_array();
  for (std::uint64_t sku : state.dirty_skus) out.integer(sku);
  out.end_array();
  out.key("delivered_stock");
  out.raw(delivered);
  out.key("history");
  state.history.serialize(out);
  out.end_object();
}

}  // namespace

// Each newly built stock gets a version of its own, even when its content equals another's. Equal
// content under two versions costs one needless rebuild of the text, while one version for two
// contents would give a wrong text.
DeliveredStock::DeliveredStock() : version_(std::make_shared<const Version>()) {}

DeliveredStock::DeliveredStock(Map items)
    : items_(std::move(items)), version_(std::make_shared<const Version>()) {}

DeliveredStock::DeliveredStock(std::initializer_list<Map::value_type> items)
    : DeliveredStock(Map(items)) {}

std::span<const std::pair<std::uint64_t, std::int32_t>> DeliveredStock::sorted() const {
  // flat_.of starts null, so the first call builds the copy. Keeping a share of the version here
  // also makes changed() see a second holder and replace it, which is how a later call notices the
  // change. As this const method writes flat_, simultaneous calls on one object need a lock.
  if (flat_.of != version_) {
    flat_.items.assign(items_.begin(), items_.end());
    flat_.of = version_;
  }
  return flat_.items;
}

void DeliveredStock::set(std::uint64_t sku, std::int32_t quantity) {
  const auto [at, added] = items_.try_emplace(sku, quantity);
  // try_emplace leaves an existing entry as it was, so `at->second` is still the old quantity
  // here. Setting the same quantity again keeps the version, and with it the stored text and the
  // flat copy.
  if (!added && at->second == quantity) return;
  at->second = quantity;
  changed();
}

std::size_t DeliveredStock::erase(std::uint64_t sku) {
  const std::size_t removed = items_.erase(sku);
  if (removed != 0) changed();
  return removed;
}

void DeliveredStock::clear() {
  if (items_.empty()) return;
  items_.clear();
  changed();
}

// Each mutator calls this only when the content really differs. A stock filled by 100 set calls
// with no text, flat copy or other stock sharing its version keeps one version object throughout.
void DeliveredStock::changed() {
  // A version nobody else holds (no text, no copy) may go on standing for the
  // new content; one that others hold stays with the content they know.
  if (version_.use_count() != 1) version_ = std::make_shared<const Version>();
}

std::optional<std::string> StateText::of(const State& state) {
  const auto& version = state.delivered_stock.version();
  // A moved-from stock has a null version, and so does a StateText that has written nothing yet.
  // The null test keeps those two from matching and passing off an empty stock_ as the stock's
  // text.
  if (version == nullptr || version != version_) {
    // Both built before either is kept: the text always belongs to its version.
    std::string stock = delivered_text(state.delivered_stock);
    stock_ = std::move(stock);
    version_ = version;
  }
  json::PrettyWriter out;
  // The stock and about as much again for the other members, each SKU of
  // dirty_skus in one line of at most 26 bytes.
  out.reserve(stock_.size() + 2 * state.scope.size() + 26 * state.dirty_skus.size() + 512);
  write_state(state, stock_, out);
  return std::move(out).finish();
}

std::optional<std::uint64_t> decimal_key(const std::string& key) {
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t id = 0;
  // The digits are already checked, so what can still fail is the range: 18446744073709551615 is
  // accepted, and one more gives an out-of-range error instead of wrapping round.
  auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc{} || ptr != key.data() + key.size()) return std::nullopt;
  return id;
}

common::Error naming_file(common::Error error, const std::filesystem::path& path) {
  error.message += ": " + path.filename().string();
  error.file = path.string();
  return error;
}

void History::serialize(json::PrettyWriter& out) const {
  const auto time = [&out](const common::SystemTime& value) { out.string(common::rfc3339_utc(value)); };
  out.begin_object();
  out.key("last_sales_check");
  if (last_sales_check) time(*last_sales_check); else out.null();
  out.key("last_stock_update");
  if (last_stock_update) {
    out.begin_object();
    out.key("time");
    time(last_stock_update->time);
    out.key("products");
    out.integer(last_stock_update->products);
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
}

std::filesystem::path state_path(const std::filesystem::path& data_dir,
                                 const config::Settings& settings) {
  return data_dir / ("state-" + settings.scope() + ".json");
}

common::Result<LoadedState> load_state(const std::filesystem::path& data_dir,
                                       const config::Settings& settings) {
  const std::string scope = settings.scope();
  LoadedState loaded{state_path(data_dir, settings), {}};
  auto state = config::load_json<State>(loaded.path);
  if (!state) return std::unexpected(state.error());
  // A state without a scope, such as the fresh one that missing() gives, takes the scope of the
  // settings. Any other scope must match, or the cursor and stock of one connection would steer
  // the exchange of another.
  if (state->scope.empty()) state->scope = scope;
  if (state->scope != scope) return common::fail("Состояние относится к другому подключению");
  loaded.state = std::move(*state);
  return loaded;
}

common::Result<History> history(const std::filesystem::path& data_dir,
                                const config::Settings& settings) {
  auto loaded = load_state(data_dir, settings);
  if (!loaded) return std::unexpected(loaded.error());
  return loaded->state.history;
}

common::Status save_state(const std::filesystem::path& path, const State& state) {
  return config::save_json(path, state);
}

common::Status save_state(LoadedState& state) {
  // The text is finished before the file is touched, so a state that cannot be written leaves the
  // old file in place.
  auto text = state.text.of(state.state);
  if (!text) return config::detail::unwritable_file();
  return config::detail::replace_local_file(state.path, *text);
}

// The pointer given back refers to state_ itself, so it holds only until the cache next reloads,
// lends or takes back a state. The public methods copy or move from it at once.
common::Result<const State*> StateCache::current(const std::filesystem::path& data_dir,
                                                 const config::Settings& settings) {
  auto path = state_path(data_dir, settings);
  // Taken before the read: a change while it reads gives the next look another
  // identity, so the worst case is one read too many, never a stale state.
  auto identity = platform::file_identity(path);
  // Without an identity there is no hit, so the state is loaded each time. The path is compared as
  // well, because one cache may be asked about different connections.
  if (identity && identity_ == identity && path_ == path) return &state_;
  // Cleared before the load, so that after a failed read the old state is not served by a later
  // call.
  identity_.reset();
  auto loaded = load_state(data_dir, settings);
  if (!loaded) return std::unexpected(loaded.error());
  path_ = std::move(path);
  state_ = std::move(loaded->state);
  identity_ = identity;
  return &state_;
}

common::Result<LoadedState> StateCache::load(const std::filesystem::path& data_dir,
                                             const config::Settings& settings) {
  auto state = current(data_dir, settings);
  if (!state) return std::unexpected(state.error());
  return LoadedState{path_, **state};
}

common::Result<LoadedState> StateCache::take(const std::filesystem::path& data_dir,
                                             const config::Settings& settings) {
  auto state = current(data_dir, settings);
  if (!state) return std::unexpected(state.error());
  // Emptying identity_ is what marks the cache as empty: state_ is moved from on the next line,
  // and current() must not serve it. path_ stays for give_back to compare.
  lent_ = std::exchange(identity_, std::nullopt);
  return LoadedState{path_, std::move(state_)};
}

void StateCache::give_back(LoadedState state) {
  // The loan is used up whatever follows, so a second give_back does nothing. If the file was
  // saved meanwhile, or path_ now names another connection's file, the state is dropped and the
  // next call reads the file.
  const auto lent = std::exchange(lent_, std::nullopt);
  if (!lent || state.path != path_ || platform::file_identity(path_) != lent) return;
  state_ = std::move(state.state);
  identity_ = lent;
}

common::Result<History> StateCache::history(const std::filesystem::path& data_dir,
                                            const config::Settings& settings) {
  auto state = current(data_dir, settings);
  if (!state) return std::unexpected(state.error());
  // Copies the history alone, which spares a copy of the whole delivered stock.
  return (*state)->history;
}

}  // namespace exchange

std::optional<exchange::State> common::json::Record<exchange::State>::read(const Value& value) {
  return exchange::read_state(value);
}

namespace config {

namespace json = common::json;

// Written straight as text in one pass: a JSON object of 20,000 SKUs built
// first and printed after cost ten times the writing of its bytes.
void StoredForm<exchange::State>::write(const exchange::State& state, json::PrettyWriter& out) {
  // There is no StateText here, so the stock's text is built anew on each call.
  exchange::write_state(state, exchange::delivered_text(state.delivered_stock), out);
}

}  // namespace config
