#pragma once
// The order API of a fake Tarvik service: a store of orders (RETAIL, FBS or
// any other type) served under the cabinet path of the service's account.
//
//   GET  "api/order/find"  the stored orders that match the query, in id order:
//        type, service, externalOrderId, status: equal texts; organizationId,
//        warehouseId: equal numbers (decimal); modifiedDate: orders whose own
//        "modifiedDate" is at or after that instant (orders without one always
//        match); page (from 1, default 1) and limit (default 10) cut the list.
//        Any other key is ignored. Answer: {"rows":[...],"total":N}.
//   POST "api/order/"      stores the JSON object of the body with a new id
//        (1001, 1002, ...) and "service":"OTHER" when it names none, and
//        answers the stored order. A body that is not an object gets 400.
//   GET  "api/order/{id}"  the stored order, or 404.
//
//   fakes::TarvikService service;
//   fakes::OrderStore store(service);
//   store.add({{"type", "FBS"}, {"status", "CREATED"}, {"organizationId", 5}, ...});
//   store.fault_next_post(fakes::OrderStore::PostFault::store_then_drop);
//   ... run the exchange ...
//   store.with_external_id("AW-SHOP1-7-1503")  // what the service holds
//
// The store stays usable while the service runs: its state is shared with the
// service's handler, so either may be destroyed first. All members are safe
// to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fakes/tarvik_service.hpp"

namespace fakes {

class OrderStore {
 public:
  // What one POST "api/order/" does instead of storing and answering.
  enum class PostFault {
    none,
    store_then_drop,     // stores, sends the head, then drops the connection
    store_then_vanish,   // stores, then closes the connection without a byte of an answer
    store_then_stall,    // stores, then answers only after `stall` (or never, when the service stops)
    store_then_changed,  // stores, answers the order with the quantity of its first line plus 1
    refuse,              // stores nothing, answers 500
  };

  explicit OrderStore(TarvikService& service);

  // Stores an order as given; an "id" missing or 0 gets the next new id. Returns the id.
  std::uint64_t add(common::json::Value order);
  // Replaces the stored order with the same "id" (false when there is none).
  bool replace(const common::json::Value& order);
  [[nodiscard]] std::optional<common::json::Value> order(std::uint64_t id) const;
  // Every stored order, in id order.
  [[nodiscard]] std::vector<common::json::Value> orders() const;
  [[nodiscard]] std::vector<common::json::Value> with_external_id(const std::string& id) const;

  // Faults for the next POSTs, used one per POST in this order; afterwards POSTs work.
  void fault_next_post(PostFault fault);
  // How long store_then_stall waits before it answers (default: one hour).
  void set_stall(std::chrono::milliseconds stall);
  // Called on the service's thread after a POST stored its order and before
  // the answer is sent (also for the faults that store).
  void on_stored(std::function<void(const common::json::Value& order)> hook);
  // Applied to each answer of GET "api/order/{id}" (the stored order stays as it is).
  void on_get(std::function<common::json::Value(common::json::Value order)> change);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
