/*
 * Plays the stock endpoint: it takes a PUT with a JSON array, stores the quantities and answers
 * item by item, altered by the fault set for a SKU. Shared::answer() logs each body, then returns
 * a scripted answer if one is set for that request, or lets apply() store the items and build the
 * reply. The methods that tests call lock the same mutex as answer(); apply() does not lock and
 * relies on its caller holding it.
 */
#include "fakes/stock_store.hpp"

#include <mutex>

namespace fakes {

using common::json::Value;

struct StockStore::Shared {
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::uint64_t>, std::int32_t> stock;
  std::map<std::uint64_t, ItemFault> faults;
  // Keyed by request index, which is the position of that request's body in `bodies`.
  std::map<std::size_t, ScriptedAnswer> answers;
  std::vector<std::string> bodies;
  std::function<void(std::size_t, const LoggedRequest&)> hook;

  std::optional<ScriptedAnswer> answer(const LoggedRequest& request);
  // Stores the items and builds the answer; nothing when the body is not a stock array.
  std::optional<Value> apply(const Value& items);
};

namespace {

constexpr std::string_view stock_path = "/api/wms/stock";

struct Item {
  std::string warehouse;
  std::uint64_t sku = 0;
  std::int32_t quantity = 0;
};

std::optional<Item> read_item(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto warehouse = value.find("serviceWarehouseId");
  const auto sku = value.find("skuId");
  const auto stock = value.find("stock");
  // All three fields are required. A negative or fractional skuId fails the unsigned check, while
  // a negative stock passes as an integer.
  if (warehouse == value.end() || !warehouse->is_string() || sku == value.end() ||
      !sku->is_number_unsigned() || stock == value.end() || !stock->is_number_integer()) {
    return std::nullopt;
  }
  return Item{warehouse->get<std::string>(), sku->get<std::uint64_t>(), stock->get<std::int32_t>()};
}

// The warehouse is passed apart from the item so that a fault can name another one or send it as a
// number.
Value answer_item(const Item& item, const Value& warehouse, bool success) {
  return {{"serviceWarehouseId", warehouse}, {"skuId", item.sku}, {"stock", item.quantity},
          {"success", success}};
}

}  // namespace

std::optional<Value> StockStore::Shared::apply(const Value& items) {
  if (!items.is_array()) return std::nullopt;
  std::vector<Item> read;
  // Everything is read before anything is stored, so one malformed item refuses the request and
  // leaves the stock unchanged.
  for (const auto& value : items) {
    auto item = read_item(value);
    if (!item) return std::nullopt;
    read.push_back(std::move(*item));
  }
  Value answer = Value::array();
  for (const auto& item : read) {
    const auto fault = faults.find(item.sku);
    const bool rejected = fault != faults.end() && fault->second == ItemFault::reject;
    // Only `reject` prevents storing; the other faults change just the answer. If a warehouse and
    // SKU pair occurs twice in a request, the later quantity stays.
    if (!rejected) stock[{item.warehouse, item.sku}] = item.quantity;
    if (fault == faults.end() || fault->second == ItemFault::reject) {
      answer.push_back(answer_item(item, item.warehouse, !rejected));
      continue;
    }
    switch (fault->second) {
      case ItemFault::other_warehouse:
        answer.push_back(answer_item(item, "other-" + item.warehouse, true));
        break;
      case ItemFault::repeat:
        answer.push_back(answer_item(item, item.warehouse, true));
        answer.push_back(answer_item(item, item.warehouse, true));
        break;
      case ItemFault::warehouse_as_number:
        // Needs a warehouse text that starts with a number, such as "9"; std::stoull throws on
        // other text.
        answer.push_back(answer_item(item, std::stoull(item.warehouse), true));
        break;
      case ItemFault::leave_out:
      // `reject` was answered before the switch and is listed only to cover the whole enum.
      case ItemFault::reject:
        break;
    }
  }
  return answer;
}

std::optional<ScriptedAnswer> StockStore::Shared::answer(const LoggedRequest& request) {
  // The path is matched by its end because a cabinet prefix comes before it.
  if (request.method != "PUT" || !request.path.ends_with(stock_path)) return std::nullopt;
  std::function<void(std::size_t, const LoggedRequest&)> accepted;
  std::size_t index = 0;
  ScriptedAnswer reply;
  {
    std::lock_guard lock(mutex);
    // Taken before the push, so the first request has index 0. Scripted and refused requests use
    // up an index too.
    index = bodies.size();
    bodies.push_back(request.body);
    // Returns before apply() and the hook, so a scripted request neither stores anything nor
    // counts as accepted.
    if (auto scripted = answers.find(index); scripted != answers.end()) return scripted->second;
    const auto body = common::json::parse_strict(request.body);
    auto answer = body ? apply(*body) : std::nullopt;
    if (!answer) return ScriptedAnswer::json(400, {{"error", "bad_stock_body"}});
    reply = ScriptedAnswer::json(200, *answer);
    // Copied under the lock but called after it is released, so the hook can call the store's own
    // methods without deadlocking.
    accepted = hook;
  }
  if (accepted) accepted(index, request);
  return reply;
}

StockStore::StockStore(TarvikService& service) : shared_(std::make_shared<Shared>()) {
  service.add_handler([shared = shared_](const LoggedRequest& request) { return shared->answer(request); });
}

void StockStore::item_fault(std::uint64_t sku, ItemFault fault) {
  std::lock_guard lock(shared_->mutex);
  // One fault per SKU, whatever the warehouse; setting another replaces it.
  shared_->faults[sku] = fault;
}

void StockStore::clear_faults() {
  std::lock_guard lock(shared_->mutex);
  shared_->faults.clear();
}

void StockStore::reset() {
  std::lock_guard lock(shared_->mutex);
  shared_->stock.clear();
  shared_->faults.clear();
  shared_->answers.clear();
  // Emptying the bodies also restarts the request index at 0. The hook is kept.
  shared_->bodies.clear();
}

void StockStore::answer_request(std::size_t index, ScriptedAnswer answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->answers[index] = std::move(answer);
}

void StockStore::on_accepted(std::function<void(std::size_t, const LoggedRequest&)> hook) {
  std::lock_guard lock(shared_->mutex);
  shared_->hook = std::move(hook);
}

std::optional<std::int32_t> StockStore::stock(const std::string& warehouse, std::uint64_t sku) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->stock.find({warehouse, sku});
  // Nothing means no quantity was ever stored for the pair, which differs from a stored 0.
  if (it == shared_->stock.end()) return std::nullopt;
  return it->second;
}

std::map<std::uint64_t, std::int32_t> StockStore::stock(const std::string& warehouse) const {
  std::lock_guard lock(shared_->mutex);
  std::map<std::uint64_t, std::int32_t> out;
  for (const auto& [key, quantity] : shared_->stock) {
    if (key.first == warehouse) out[key.second] = quantity;
  }
  return out;
}

std::vector<std::string> StockStore::bodies() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->bodies;
}

}  // namespace fakes
