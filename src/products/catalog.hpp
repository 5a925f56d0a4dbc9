/*
 * Defines the two variants exchanged over the catalog: a CatalogAction goes to the worker inside a
 * command, and a CatalogEvent comes back and is applied to the product panel. A search's query and
 * good ID return with its answer, so that the panel can match the two.
 */
#pragma once
// What the products tab asks of the worker, the worker's answers, and the
// service's product records they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "common/result.hpp"
#include "config/config.hpp"

namespace products {

// ---- Service product records ---------------------------------------------

struct Model {
  // An absent text stays distinct from an empty one; the same holds for the optional fields below.
  std::optional<std::string> name;
  std::optional<std::string> article;
  bool operator==(const Model&) const = default;
};

struct View {
  std::optional<std::string> color;
  std::optional<Model> model;
  bool operator==(const View&) const = default;
};

struct Barcode {
  std::string barcode;
  bool operator==(const Barcode&) const = default;
};

// Only the ID is present in every record. Equality covers all fields, and barcodes compare in
// order, so the same codes in another order make a different product.
struct RemoteProduct {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> sku_id;
  std::optional<std::uint64_t> organization_id;
  std::optional<bool> deleted;
  std::optional<std::string> name;
  std::optional<std::string> size;
  std::optional<std::string> article;
  std::optional<View> view;
  std::optional<std::vector<Barcode>> barcodes;
  bool operator==(const RemoteProduct&) const = default;
};

// ---- Catalog actions -----------------------------------------------------

namespace action {
struct Load {};
struct Search {
  std::string query;
  std::int32_t good_id = 0;
};
struct Link {
  std::uint64_t product_id = 0;
  std::int32_t good_id = 0;
};
struct Unlink {
  std::int32_t good_id = 0;
};
struct SetAutoLink {
  bool on = false;
};
}  // namespace action

using CatalogAction =
    std::variant<action::Load, action::Search, action::Link, action::Unlink, action::SetAutoLink>;

namespace catalog_event {
struct SearchResults {
  std::vector<RemoteProduct> products;
  std::string query;
  std::int32_t good_id = 0;
};
// Failure has its own type here because the query and good ID must come back with the message to
// end the pending search.
struct SearchFailed {
  std::string message;
  std::string query;
  std::int32_t good_id = 0;
};
// Carries either the goods or the error, so a failed load arrives as this event too.
struct Loaded {
  common::Result<std::vector<ambrova::Good>> goods;
};
// Brings the whole settings, from which the panel takes its links, exclusions and catalog key
// anew.
struct LinksChanged {
  std::string message;
  config::Settings settings;
};
struct Status {
  std::string message;
};
}  // namespace catalog_event

using CatalogEvent =
    std::variant<catalog_event::SearchResults, catalog_event::SearchFailed, catalog_event::Loaded,
                 catalog_event::LinksChanged, catalog_event::Status>;

}  // namespace products
