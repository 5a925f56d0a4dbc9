#pragma once
// The products tab's state as the window keeps it, and how the worker's
// catalog answers and link publications change it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "products/catalog.hpp"

namespace product_panel {

struct PendingSearch {
  std::string query;
  std::int32_t good_id = 0;
  bool operator==(const PendingSearch&) const = default;
};

struct ProductPanel {
  std::vector<ambrova::Good> rows;
  std::string status;       // the status text; "Загрузка…" while busy
  std::string publication;  // the outcome of the last link publication
  std::string catalog_key;
  config::Mapping links;
  std::set<std::int32_t> excluded;
  std::optional<PendingSearch> pending_search;
  bool connection_ready = false;  // the settings pass the connection check
  bool busy = false;              // a non-search action is running
  bool loaded = false;            // a catalog arrived since the last clear
  bool auto_link = false;

  // Empty, as a session event or a switch of the catalog leaves it.
  void reset() { *this = ProductPanel{}; }
};

// Takes over the settings' catalog key, links, exclusions and automatic linking.
void take_settings(ProductPanel& panel, const config::Settings& settings);
void apply_event(ProductPanel& panel, products::CatalogEvent event);
void apply_publication(ProductPanel& panel, const common::Status& result);

}  // namespace product_panel
