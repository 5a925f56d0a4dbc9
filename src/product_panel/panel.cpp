// The panel's state: taking over settings, the worker's answers, the filter.

#include "product_panel/panel.hpp"

#include <algorithm>
#include <variant>

#include "common/text.hpp"
#include "products/code.hpp"

namespace product_panel {

namespace {

// Applies worker events, settings and filter text to a plain panel struct. An event is dispatched
// by type: search answers touch only the link popup, while the others first end the busy state and
// then replace rows, links or status. The filter never alters the rows; it rebuilds a list of
// indices into them from lower-cased copies kept beside the rows.
struct Apply {
  ProductPanel& panel;

  void operator()(products::catalog_event::SearchResults&& results) const {
    if (LinkPopup* popup = answer_search({results.query, results.good_id})) {
      popup->state = popup_state::Results{std::move(results.products)};
    }
  }
  void operator()(products::catalog_event::SearchFailed&& failed) const {
    if (LinkPopup* popup = answer_search({failed.query, failed.good_id})) {
      popup->state = popup_state::Failure{std::move(failed.message)};
    }
  }
  void operator()(products::catalog_event::Loaded&& loaded) const {
    // Must come before the status is set, since it clears it. A failed load keeps the earlier rows
    // and popup and only shows the message.
    settle();
    if (!loaded.goods) {
      panel.status = loaded.goods.error().message;
      return;
    }
    panel.rows = std::move(*loaded.goods);
    panel.loaded = true;
    panel.popup.reset();
    // Needed before refilter, which compares only counts: 50 new rows replacing 50 old ones would
    // otherwise be searched by the old names.
    fold_rows(panel);
    refilter(panel);
  }
  void operator()(products::catalog_event::LinksChanged&& changed) const {
    settle();
    reset(panel, changed.settings);
    panel.popup.reset();
    panel.status = std::move(changed.message);
  }
  void operator()(products::catalog_event::Status&& status) const {
    settle();
    panel.status = std::move(status.message);
  }

  // Only the answer to the search asked for counts: it ends that search, and
  // reaches the popup only while it still shows the text that was asked for.
  LinkPopup* answer_search(const PendingSearch& answered) const {
    // With no search pending the comparison is unequal too, so a late answer is dropped.
    if (panel.pending_search != answered) return nullptr;
    panel.pending_search.reset();
    LinkPopup* popup = popup_of(panel, answered.good_id);
    // If "mil" was asked for and the popup now reads "milk", the search is over but its answer is
    // not shown.
    if (popup == nullptr || common::trim_white_space(popup->text) != answered.query) return nullptr;
    popup->due.reset();
    return popup;
  }
  void settle() const {
    panel.busy = false;
    panel.status.clear();
  }

  static void fold_rows(ProductPanel& panel) {
    panel.folded_names.clear();
    panel.folded_codes.clear();
    panel.folded_names.reserve(panel.rows.size());
    panel.folded_codes.reserve(panel.rows.size());
    for (const ambrova::Good& good : panel.rows) {
      panel.folded_names.push_back(products::lower_case(good.name));
      panel.folded_codes.push_back(products::lower_case(good.code));
    }
  }
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Empties the whole panel, unlike the free reset below, which replaces only the fields taken from
// the settings and keeps rows, filter and popup.
void ProductPanel::reset() { clear(*this); }

void reset(ProductPanel& panel, const config::Settings& settings) {
  panel.connection_ready = settings.validate_connection().has_value();
  panel.catalog_key = settings.catalog_key();
  panel.links = settings.mapping;
  panel.excluded = settings.auto_link_excluded;
  panel.auto_link = settings.auto_link_products;
}

void clear(ProductPanel& panel) { panel = ProductPanel{}; }

void apply_event(ProductPanel& panel, products::CatalogEvent event) {
  std::visit(Apply{panel}, std::move(event));
}

void apply_publication(ProductPanel& panel, const common::Status& result) {
  // Both texts report the links as saved; the error's own message is not shown.
  panel.publication = result ? "Связи сохранены в Tarvik"
                             : "Связи сохранены локально. Отправка в Tarvik будет повторена.";
}

// The indices in visible follow row order and hold only until rows is replaced.
void refilter(ProductPanel& panel) {
  panel.visible.clear();
  const std::string_view typed = common::trim_white_space(panel.filter);
  const std::string folded = products::lower_case(typed);
  // The folded texts are made with the rows; a panel filled otherwise folds here.
  if (panel.folded_names.size() != panel.rows.size() ||
      panel.folded_codes.size() != panel.rows.size()) {
    Apply::fold_rows(panel);
  }
  for (std::size_t i = 0; i < panel.rows.size(); ++i) {
    const ambrova::Good& good = panel.rows[i];
    // An empty or blank filter shows every row. For " Milk " names and codes are searched for
    // "milk", but barcodes for "Milk", as typed without the outer spaces.
    const bool shown = folded.empty() || contains(panel.folded_names[i], folded) ||
                       contains(panel.folded_codes[i], folded) ||
                       std::ranges::any_of(good.barcodes, [&](const std::string& barcode) {
                         return contains(barcode, typed);
                       });
    if (shown) panel.visible.push_back(i);
  }
}

void filter_changed(ProductPanel& panel) {
  // The popup closes even when its row would stay visible.
  panel.popup.reset();
  refilter(panel);
}

}  // namespace product_panel
