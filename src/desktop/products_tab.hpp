#pragma once
// The products tab: the Ambrova catalog beside its Tarvik links, the filter,
// the link popup under a row's field and the switch of automatic linking.
// Its state and rules are product_panel's (product_panel/panel.hpp); this is
// how the window draws them with its widget kit, which that module sits
// below. Texts from the database and the service are drawn as text and never
// name a widget: a row's widgets take their IDs from the good's ID.

#include <optional>

#include "product_panel/panel.hpp"
#include "products/catalog.hpp"

namespace desktop {

class App;

inline constexpr float catalog_row_height = 41.0f;  // points, plus the item spacing

// What the user asked for in this pass, and when the tab wants its next pass.
struct ProductsActions {
  std::optional<products::CatalogAction> action;
  std::optional<product_panel::Time> wake;  // a pass at this time
  bool repaint = false;                     // another pass at once
};
// Draws the tab at `now`; edits the filter, the popup and its text in place.
ProductsActions draw_products_tab(product_panel::ProductPanel& panel, product_panel::Time now);
// Draws the tab, sends its action and asks for the passes it wants.
void products_tab(App& app);

}  // namespace desktop
