#include "product_panel/panel.hpp"

#include <variant>

namespace product_panel {

namespace {

struct Apply {
  ProductPanel& panel;

  void operator()(products::catalog_event::SearchResults&& results) const {
    answer_search({results.query, results.good_id});
  }
  void operator()(products::catalog_event::SearchFailed&& failed) const {
    answer_search({failed.query, failed.good_id});
  }
  void operator()(products::catalog_event::Loaded&& loaded) const {
    settle();
    if (!loaded.goods) {
      panel.status = loaded.goods.error().message;
      return;
    }
    panel.rows = std::move(*loaded.goods);
    panel.loaded = true;
  }
  void operator()(products::catalog_event::LinksChanged&& changed) const {
    settle();
    take_settings(panel, changed.settings);
    panel.status = std::move(changed.message);
  }
  void operator()(products::catalog_event::Status&& status) const {
    settle();
    panel.status = std::move(status.message);
  }

  // Only the answer to the search asked for counts; it ends that search.
  void answer_search(const PendingSearch& answered) const {
    if (panel.pending_search == answered) panel.pending_search.reset();
  }
  void settle() const {
    panel.busy = false;
    panel.status.clear();
  }
};

}  // namespace

void take_settings(ProductPanel& panel, const config::Settings& settings) {
  panel.connection_ready = settings.validate_connection().has_value();
  panel.catalog_key = settings.catalog_key();
  panel.links = settings.mapping;
  panel.excluded = settings.auto_link_excluded;
  panel.auto_link = settings.auto_link_products;
}

void apply_event(ProductPanel& panel, products::CatalogEvent event) {
  std::visit(Apply{panel}, std::move(event));
}

void apply_publication(ProductPanel& panel, const common::Status& result) {
  panel.publication = result ? "Связи сохранены в Tarvik"
                             : "Связи сохранены локально. Отправка в Tarvik будет повторена.";
}

}  // namespace product_panel
