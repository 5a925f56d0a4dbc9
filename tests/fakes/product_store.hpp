#pragma once
// The product catalog of the fake Tarvik service: GET
// "{cabinet}/api/product/find" answered from a list of product objects kept in
// the order given (tests give them by ascending id, or break that on purpose).
// The rows named by "ids" (one decimal id) or, with "query", those whose
// "name" or "article" holds the text, are cut into pages by "limit" and
// "page". Organizations are not filtered: the rows of another organization
// reach the client as a careless service would send them.
//
//   fakes::ProductStore catalog(service_);
//   catalog.set({fakes::product(1, 11, 5, "Чай", "T-1")});
//   ... the connector reads pages ...
//   service_.requests("GET", account.cabinet_path() + "api/product/find")

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tarvik_service.hpp"

namespace fakes {

// A product object: id, skuId, organizationId, name, article, barcodes, deleted false.
common::json::Value product(std::uint64_t id, std::uint64_t sku, std::uint64_t organization,
                            const std::string& name, const std::string& article,
                            const std::vector<std::string>& barcodes = {});

class ProductStore {
 public:
  // Installs the store on `service` (it keeps serving after this object is gone).
  explicit ProductStore(TarvikService& service);

  void set(std::vector<common::json::Value> products);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
