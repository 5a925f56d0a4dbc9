#pragma once
// The stock of the fake Tarvik service: quantities per warehouse and SKU,
// changed by PUT "{cabinet}/api/wms/stock" and answered item by item. Tests
// can have single items rejected, answered for another warehouse, repeated or
// left out, or a whole request answered with a body of their own.
//
//   fakes::StockStore stock(service_);
//   stock.item_fault(201, fakes::StockStore::ItemFault::reject);
//   ... run the exchange ...
//   stock.stock("9", 202)  // the quantity the service holds now

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tarvik_service.hpp"

namespace fakes {

class StockStore {
 public:
  enum class ItemFault {
    reject,               // success false; the quantity is not stored
    other_warehouse,      // the answer item names warehouse "other-" + the warehouse
    repeat,               // the answer item appears twice
    leave_out,            // no answer item (the quantity is stored)
    warehouse_as_number,  // serviceWarehouseId as a JSON number
  };

  // Installs the store on `service` (it keeps serving after this object is gone).
  explicit StockStore(TarvikService& service);

  // Every later answer treats this SKU's item so.
  void item_fault(std::uint64_t sku, ItemFault fault);
  void clear_faults();
  // Forgets the stock, the faults, the scripted answers and the bodies received.
  void reset();
  // The request with this 0-based index gets `answer` in place of the store's own;
  // nothing of that request is stored.
  void answer_request(std::size_t index, ScriptedAnswer answer);
  // Called for every stock request after its items were stored and before its
  // answer is sent, with the request's 0-based index.
  void on_accepted(std::function<void(std::size_t index, const LoggedRequest&)> hook);

  [[nodiscard]] std::optional<std::int32_t> stock(const std::string& warehouse,
                                                  std::uint64_t sku) const;
  [[nodiscard]] std::map<std::uint64_t, std::int32_t> stock(const std::string& warehouse) const;
  // The bodies of the stock requests received, in order.
  [[nodiscard]] std::vector<std::string> bodies() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
