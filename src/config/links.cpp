// The links of one catalog: parked in "links-{catalog_key}.json" when the
// user leaves the catalog and restored when the user comes back.

#include "config/config.hpp"
#include "config/json_forms.hpp"

// Moves the three link fields of Settings between the settings in memory and one file for each
// catalog. A change of settings goes through take_catalog_links, which either carries the current
// links over or saves them under the current catalog's name and then loads the incoming catalog's
// file. The reader skips unknown keys but needs all three known ones.
std::optional<config::ProductLinks> common::json::Record<config::ProductLinks>::read(
    const Value& value) {
  ObjectReader r(value, {"mapping", "excluded", "auto"}, UnknownKeys::skip);
  config::ProductLinks links;
  const Value* mapping = r.required("mapping");
  const Value* excluded = r.required("excluded");
  r.required("auto", links.auto_);
  // The two pointers are dereferenced only after this check has shown that the required members
  // were read.
  if (!r.ok()) return std::nullopt;
  auto read_mapping = config::detail::read_mapping(*mapping);
  auto read_excluded = config::detail::read_id_set(*excluded);
  if (!read_mapping || !read_excluded) return std::nullopt;
  links.mapping = std::move(*read_mapping);
  links.excluded = std::move(*read_excluded);
  return links;
}

namespace config {

namespace json = common::json;

void StoredForm<ProductLinks>::write(const ProductLinks& links, json::PrettyWriter& out) {
  out.begin_object();
  out.key("mapping");
  detail::write_mapping(links.mapping, out);
  out.key("excluded");
  detail::write_id_set(links.excluded, out);
  out.key("auto");
  out.boolean(links.auto_);
  out.end_object();
}

ProductLinks Settings::product_links() const {
  return {mapping, auto_link_excluded, auto_link_products};
}

std::filesystem::path links_path(const std::filesystem::path& data_dir, const Settings& settings) {
  return data_dir / ("links-" + settings.catalog_key() + ".json");
}

// The link fields incoming arrives with are overwritten on success. When the save or the load
// fails they stay as they came, and current is not changed in either case.
common::Status take_catalog_links(Settings& incoming, const Settings& current,
                                  const std::filesystem::path& data_dir) {
  if (incoming.same_catalog(current)) {
    incoming.mapping = current.mapping;
    incoming.auto_link_excluded = current.auto_link_excluded;
    incoming.auto_link_products = current.auto_link_products;
    return {};
  }
  // Links are parked only when both IDs are set: with cabinet_id 0 nothing is written, yet the
  // incoming catalog's file is still loaded.
  if (current.cabinet_id != 0 && current.organization_id != 0) {
    auto parked = save_json(links_path(data_dir, current), current.product_links());
    if (!parked) return parked;
  }
  auto links = load_json<ProductLinks>(links_path(data_dir, incoming));
  if (!links) return std::unexpected(links.error());
  incoming.mapping = std::move(links->mapping);
  incoming.auto_link_excluded = std::move(links->excluded);
  incoming.auto_link_products = links->auto_;
  return {};
}

}  // namespace config
