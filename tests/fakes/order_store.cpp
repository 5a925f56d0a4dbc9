/*
 * Plays the order API of a service over an in-memory map, with faults that a test can queue for
 * coming posts. The constructor registers a handler that passes requests under the prefix to find,
 * post or get, while the public methods read and change the same state directly. Both sides share
 * it through a shared_ptr and lock its mutex. The hooks are copied under the lock and run after it
 * is released, so they may call the store themselves.
 */
#include "fakes/order_store.hpp"

#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include "common/clock.hpp"

namespace fakes {

namespace {

using common::json::Value;

// The whole text must be a number: "12" passes, while "12a", "-1", an empty text and a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A member's value as the text a query would carry.
std::optional<std::string> query_text(const Value& order, const std::string& key) {
  auto it = order.find(key);
  if (it == order.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // An integer member becomes its digits, so a stored 5 matches the query text "5".
  if (it->is_number_integer()) return it->dump();
  return std::nullopt;
}

ScriptedAnswer answer(int status, const Value& value) { return ScriptedAnswer::json(status, value); }

}  // namespace

struct OrderStore::Shared {
  std::string prefix;  // "/sb07/api/order/"
  mutable std::mutex mutex;
  std::map<std::uint64_t, Value> orders;
  std::uint64_t next_id = 1001;
  std::deque<PostFault> faults;
  std::chrono::milliseconds stall = std::chrono::hours(1);
  std::function<void(const Value&)> stored_hook;
  std::function<Value(Value)> get_change;

  // The caller must hold the mutex. An order with a positive integer ID keeps it and replaces any
  // order stored under it; otherwise it gets the next free ID.
  std::uint64_t store(Value order) {
    std::uint64_t id = 0;
    if (auto it = order.find("id"); it != order.end() && it->is_number_integer() && *it > 0) {
      id = it->get<std::uint64_t>();
    }
    if (id == 0) id = next_id++;
    // Keeps next_id above every stored ID: after an order with ID 2000 the next new one gets 2001,
    // so a generated ID does not overwrite an order.
    if (id >= next_id) next_id = id + 1;
    order["id"] = id;
    orders[id] = std::move(order);
    return id;
  }

  // An empty result means that the request is not one of this store's.
  std::optional<ScriptedAnswer> handle(const LoggedRequest& request) {
    if (!request.path.starts_with(prefix)) return std::nullopt;
    const std::string rest = request.path.substr(prefix.size());
    if (request.method == "GET" && rest == "find") return find(request);
    if (request.method == "POST" && rest.empty()) return post(request);
    if (request.method == "GET") {
      if (auto id = decimal(rest)) return get(*id);
    }
    return std::nullopt;
  }

  ScriptedAnswer find(const LoggedRequest& request) {
    std::optional<common::SystemTime> since;
    std::uint64_t page = 1;
    std::uint64_t limit = 10;
    std::vector<std::pair<std::string, std::string>> equal;
    for (const auto& [key, value] : request.query) {
      if (key == "modifiedDate") {
        since = common::parse_rfc3339(value);
        if (!since) return answer(400, {{"error", "bad_modified_date"}});
      } else if (key == "page" || key == "limit") {
        auto number = decimal(value);
        if (!number || *number == 0) return answer(400, {{"error", "bad_" + key}});
        (key == "page" ? page : limit) = *number;
      } else if (key == "type" || key == "service" || key == "externalOrderId" || key == "status" ||
                 key == "organizationId" || key == "warehouseId") {
        equal.emplace_back(key, value);
      }
    }
    std::lock_guard lock(mutex);
    // These point into the map, so the lock has to be held until the rows have been copied.
    std::vector<const Value*> matching;
    for (const auto& [id, order] : orders) {
      bool keep = true;
      // An order without the member gives an empty optional, which differs from any query value,
      // so the order is left out.
      for (const auto& [key, value] : equal) keep = keep && query_text(order, key) == value;
      if (keep && since) {
        // An order without modifiedDate passes the filter, while one whose date cannot be parsed
        // is dropped.
        if (auto modified = query_text(order, "modifiedDate")) {
          auto time = common::parse_rfc3339(*modified);
          keep = time && *time >= *since;
        }
      }
      if (keep) matching.push_back(&order);
    }
    Value rows = Value::array();
    // Pages count from 1: page 2 with a limit of 10 covers indexes 10 to 19. A page past the end
    // gives no rows, but the total still counts every match.
    for (std::uint64_t i = (page - 1) * limit; i < matching.size() && i < page * limit; ++i) {
      rows.push_back(*matching[i]);
    }
    return answer(200, {{"rows", std::move(rows)}, {"total", matching.size()}});
  }

  ScriptedAnswer post(const LoggedRequest& request) {
    auto body = common::json::parse_strict(request.body);
    if (!body || !body->is_object()) return answer(400, {{"error", "bad_body"}});
    std::function<void(const Value&)> hook;
    Value stored;
    PostFault fault = PostFault::none;
    std::chrono::milliseconds wait{};
    {
      std::lock_guard lock(mutex);
      // Each post with a valid body takes one fault from the queue. A bad body was answered above
      // and leaves the queue as it is.
      if (!faults.empty()) {
        fault = faults.front();
        faults.pop_front();
      }
      // The only fault that returns before the order is stored; after the others the order exists,
      // whatever the client gets to see.
      if (fault == PostFault::refuse) return answer(500, {{"error", "refused"}});
      if (!body->contains("service")) (*body)["service"] = "OTHER";
      stored = orders[store(std::move(*body))];
      hook = stored_hook;
      wait = stall;
    }
    // Runs before the reply is returned and outside the lock, as the mutex is not recursive and a
    // hook that calls the store would block itself.
    if (hook) hook(stored);
    ScriptedAnswer reply = answer(200, stored);
    switch (fault) {
      case PostFault::store_then_drop:
        reply.cut_after = 0;
        break;
      case PostFault::store_then_vanish:
        reply.vanish = true;
        break;
      case PostFault::store_then_stall:
        reply.delay = wait;
        break;
      case PostFault::store_then_changed: {
        // Only the reply changes: an order stored with quantity 2 is answered with 3, while the
        // map keeps 2.
        Value changed = stored;
        auto& products = changed["products"];
        if (products.is_array() && !products.empty() && products[0].contains("quantity")) {
          products[0]["quantity"] = products[0]["quantity"].get<std::int64_t>() + 1;
        }
        reply = answer(200, changed);
        break;
      }
      default:
        break;
    }
    return reply;
  }

  ScriptedAnswer get(std::uint64_t id) {
    Value order;
    std::function<Value(Value)> change;
    {
      std::lock_guard lock(mutex);
      auto it = orders.find(id);
      if (it == orders.end()) return answer(404, {{"error", "not_found"}});
      order = it->second;
      change = get_change;
    }
    // Works on a copy, so the change reaches this reply but not the stored order.
    if (change) order = change(std::move(order));
    return answer(200, order);
  }
};

OrderStore::OrderStore(TarvikService& service) : shared_(std::make_shared<Shared>()) {
  shared_->prefix = service.account.cabinet_path() + "api/order/";
  // The handler holds its own reference to the state, so it can still answer after the OrderStore
  // is gone.
  service.add_handler([shared = shared_](const LoggedRequest& request) { return shared->handle(request); });
}

std::uint64_t OrderStore::add(Value order) {
  std::lock_guard lock(shared_->mutex);
  return shared_->store(std::move(order));
}

// Overwrites the whole order and merges nothing. It adds no order: without a positive integer ID
// that is already stored it returns false.
bool OrderStore::replace(const Value& order) {
  std::lock_guard lock(shared_->mutex);
  auto id = order.find("id");
  if (id == order.end() || !id->is_number_integer() || *id <= 0) return false;
  auto it = shared_->orders.find(id->get<std::uint64_t>());
  if (it == shared_->orders.end()) return false;
  it->second = order;
  return true;
}

std::optional<Value> OrderStore::order(std::uint64_t id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->orders.find(id);
  if (it == shared_->orders.end()) return std::nullopt;
  return it->second;
}

std::vector<Value> OrderStore::orders() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<Value> out;
  for (const auto& [id, order] : shared_->orders) out.push_back(order);
  return out;
}

std::vector<Value> OrderStore::with_external_id(const std::string& id) const {
  std::vector<Value> out;
  // orders() takes the lock itself and returns copies, so this method must not lock and may move
  // from them.
  for (auto& order : orders()) {
    if (query_text(order, "externalOrderId") == id) out.push_back(std::move(order));
  }
  return out;
}

// Faults queue up and are used in the order they were added, one per post.
void OrderStore::fault_next_post(PostFault fault) {
  std::lock_guard lock(shared_->mutex);
  shared_->faults.push_back(fault);
}

void OrderStore::set_stall(std::chrono::milliseconds stall) {
  std::lock_guard lock(shared_->mutex);
  // A post copies the stall when it is handled, so a new value affects later posts only.
  shared_->stall = stall;
}

void OrderStore::on_stored(std::function<void(const Value&)> hook) {
  std::lock_guard lock(shared_->mutex);
  shared_->stored_hook = std::move(hook);
}

void OrderStore::on_get(std::function<Value(Value)> change) {
  std::lock_guard lock(shared_->mutex);
  shared_->get_change = std::move(change);
}

}  // namespace fakes
