#pragma once
// What the products tab asks of the worker, the worker's answers, the
// service's product records they carry, and the operations on those records:
// reading a page of the service catalog, a product's label, which products may
// be linked, and which goods match one product for certain.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/deadline.hpp"
#include "common/json.hpp"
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

  // The trimmed title, code, colour and size joined with " · ", at most 120
  // bytes, never cut inside a character, control characters left out (they
  // still count towards the 120 bytes). The title is "Товар" when the product
  // names none.
  [[nodiscard]] std::string label() const;
};

// One page of the service's product list, in the order of the answer.
struct Page {
  std::vector<RemoteProduct> rows;
};

// Ordered query pairs added after the fixed ones.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// GET "api/product/find" for the organization, sorted by ascending id: the
// fixed pairs organizations, limit, page, sortBy, ascending, then `extra` in
// order, each form-encoded on its own. A page of more rows than `limit` is
// refused.
common::Result<Page> find_products(const auth::Cabinet& cabinet, const QueryPairs& extra,
                                   std::uint64_t organization_id, std::uint64_t limit,
                                   std::uint64_t page, const common::Deadline& deadline);

// True when the product may be linked in the organization: a non-zero id and
// SKU, the organization's own, not deleted.
bool available(const RemoteProduct& product, std::uint64_t organization_id);
// The available products, in their order.
std::vector<RemoteProduct> retain_available(std::vector<RemoteProduct> products,
                                            std::uint64_t organization_id);

// The new links that are certain: each unlinked good whose code and barcodes
// together point at exactly one product, whose SKU nobody else claims (an
// existing link, another matching good, an excluded good). Codes match
// without regard to letter case, barcodes exactly.
config::Mapping matching_links(const config::Settings& settings,
                               const std::vector<ambrova::Good>& goods,
                               const std::vector<RemoteProduct>& products);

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

template <>
struct common::json::Record<products::Model> {
  static std::optional<products::Model> read(const Value& value);
};

template <>
struct common::json::Record<products::View> {
  static std::optional<products::View> read(const Value& value);
};

template <>
struct common::json::Record<products::Barcode> {
  static std::optional<products::Barcode> read(const Value& value);
};

template <>
struct common::json::Record<products::RemoteProduct> {
  static std::optional<products::RemoteProduct> read(const Value& value);
};

template <>
struct common::json::Record<products::Page> {
  static std::optional<products::Page> read(const Value& value);
};
