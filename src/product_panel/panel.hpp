#pragma once
// The products tab's state as the window keeps it: the catalog and the rows
// its filter lets through, the links of the settings, and the one link popup
// with its search text and delay. How the worker's catalog answers and link
// publications change it, and the rules the tab's drawing follows; the
// drawing itself lives with the window's other screens (desktop/products_tab).

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "products/catalog.hpp"

namespace product_panel {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// A search starts this long after the popup's text last changed.
inline constexpr std::chrono::milliseconds search_delay{300};
// The filter and the popup's text hold at most this many characters.
inline constexpr std::size_t text_limit = 200;

struct PendingSearch {
  std::string query;
  std::int32_t good_id = 0;
  bool operator==(const PendingSearch&) const = default;
};

namespace popup_state {
struct Waiting {};
struct Results {
  std::vector<products::RemoteProduct> products;
};
struct Failure {
  std::string message;
};
}  // namespace popup_state
using PopupState = std::variant<popup_state::Waiting, popup_state::Results, popup_state::Failure>;

// The popup under one row's link field.
struct LinkPopup {
  PopupState state;
  std::string text;          // the field's search text
  std::optional<Time> due;   // when the next search is to be asked for
  std::int32_t good_id = 0;  // the row it belongs to
  bool focus_request = false;  // the field takes the focus when next drawn
  // The field, once it has the focus, shows `text` anew with the cursor
  // after its last character (the toolkit keeps its own copy of an active field).
  bool refill = false;
};

struct ProductPanel {
  std::optional<LinkPopup> popup;
  std::string catalog_key;
  std::vector<ambrova::Good> rows;   // the catalog, in the order received
  std::vector<std::size_t> visible;  // positions in rows that pass the filter
  std::string filter;
  std::string status;       // the status text; "Загрузка…" while busy
  std::string publication;  // the outcome of the last link publication
  std::optional<PendingSearch> pending_search;
  config::Mapping links;
  std::set<std::int32_t> excluded;
  bool connection_ready = false;  // the settings pass the connection check
  bool busy = false;              // a non-search action is running
  bool loaded = false;            // a catalog arrived since the last clear
  bool auto_link = false;

  // Each row's name and code in lower case, made once per catalog so that a
  // filter change only compares.
  std::vector<std::string> folded_names;
  std::vector<std::string> folded_codes;

  // Empty, as a session event leaves it.
  void reset();
};

// Takes over the settings' connection state, catalog key, links, exclusions
// and automatic linking; rows, filter and popup stay.
void reset(ProductPanel& panel, const config::Settings& settings);
// Empty: popup closed, every text, list and map empty, every flag off.
void clear(ProductPanel& panel);
void apply_event(ProductPanel& panel, products::CatalogEvent event);
void apply_publication(ProductPanel& panel, const common::Status& result);

// ---- The filter ----------------------------------------------------------

// Recomputes the visible rows for the filter: trimmed and lower-cased, it
// finds names and codes in lower case; barcodes only as typed (trimmed).
// A blank filter shows every row.
void refilter(ProductPanel& panel);
// The filter field changed: the popup closes and the rows are filtered anew.
void filter_changed(ProductPanel& panel);

// ---- The link popup ------------------------------------------------------

// A popup for the good: its first barcode that is not blank, else its code,
// else its name, trimmed and cut to 200 characters; waiting, a search due in
// 300 ms.
LinkPopup open_link_popup(const ambrova::Good& good, bool focus, Time now);
// The popup of this good, when the popup belongs to it.
LinkPopup* popup_of(ProductPanel& panel, std::int32_t good_id);

// The row's field took the focus (`typed` empty) or was typed in (`typed`
// holds its text) while the popup belongs to another row or none: a new
// popup for the good, unless busy. Opened by the focus alone, the field
// shows the popup's text on the next pass.
void field_used(ProductPanel& panel, const ambrova::Good& good,
                const std::optional<std::string>& typed, Time now);
// The popup's text changed: waiting, a search due in 300 ms (none when blank).
void text_changed(LinkPopup& popup, Time now);
// Enter in the field: a waiting search is due at once; the field takes the focus again.
void enter_pressed(LinkPopup& popup, Time now);
// The window found no free slot for the popup's search: it is asked again 300 ms later.
void search_refused(ProductPanel& panel, Time now);

// The search due now, or when the next one falls due.
struct Due {
  std::optional<products::action::Search> search;
  std::optional<Time> wake;
};
// Nothing while busy or while a search is pending; a due time that passed
// is used up (with a blank text it asks for nothing).
Due take_due_search(ProductPanel& panel, Time now);

// What the popup shows under its field.
enum class PopupContent { results, none_found, searching, prompt, failure };
PopupContent popup_content(const LinkPopup& popup);

// ---- Texts of a row ------------------------------------------------------

// The good's code, then its barcodes joined with ", ", the two joined with
// " · "; empty parts left out.
std::string good_details(const ambrova::Good& good);
// The link's label, or "Товар №{}" with its product id when it has none.
std::string link_text(const config::Product& link);
// A product's button: its label, and on a second line its barcodes joined with ", ".
std::string product_text(const products::RemoteProduct& product);

}  // namespace product_panel
