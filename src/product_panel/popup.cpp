// The link popup: its opening text, the search delay with one search in
// flight, what it shows, and the texts of a row.

#include <fmt/format.h>

#include "common/text.hpp"
#include "product_panel/panel.hpp"

namespace product_panel {

namespace {

// The limit counts characters but substr counts bytes, so prefix_bytes converts between them; a
// Cyrillic letter takes two bytes in UTF-8, and a plain byte cut could split it.
std::string first_characters(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, common::prefix_bytes(text, limit)));
}

// The text a popup opens with: the first barcode that is not blank, else the code, else the name.
std::string_view opening_text(const ambrova::Good& good) {
  // The result is a view into the good's own strings, valid only as long as the good is;
  // open_link_popup copies it at once.
  for (const std::string& barcode : good.barcodes) {
    if (!common::is_blank(barcode)) return common::trim_white_space(barcode);
  }
  if (!common::is_blank(good.code)) return common::trim_white_space(good.code);
  return common::trim_white_space(good.name);
}

// No due time for blank text means take_due_search neither searches nor asks to be woken.
std::optional<Time> due_after_edit(std::string_view text, Time now) {
  if (common::is_blank(text)) return std::nullopt;
  return now + search_delay;
}

}  // namespace

// The state needs no assignment: Waiting is the variant's first alternative. The due time is set
// even when the good has no text at all; take_due_search then uses it up without a search.
LinkPopup open_link_popup(const ambrova::Good& good, bool focus, Time now) {
  LinkPopup popup;
  popup.text = first_characters(opening_text(good), text_limit);
  popup.due = now + search_delay;
  popup.good_id = good.id;
  popup.focus_request = focus;
  return popup;
}

LinkPopup* popup_of(ProductPanel& panel, std::int32_t good_id) {
  if (!panel.popup || panel.popup->good_id != good_id) return nullptr;
  return &*panel.popup;
}

void field_used(ProductPanel& panel, const ambrova::Good& good,
                const std::optional<std::string>& typed, Time now) {
  // A popup already open for this good is kept, so refocusing its field neither loses its results
  // nor restarts the delay.
  if (panel.busy || popup_of(panel, good.id) != nullptr) return;
  panel.popup = open_link_popup(good, false, now);
  // Typed text replaces the good's own opening text, and text_changed then drops the due time if
  // that text is blank.
  if (typed) {
    panel.popup->text = first_characters(*typed, text_limit);
    text_changed(*panel.popup, now);
  } else {
    // The field already has the focus but still shows what it held before.
    panel.popup->focus_request = true;
  }
}

void text_changed(LinkPopup& popup, Time now) {
  popup.state = popup_state::Waiting{};
  popup.due = due_after_edit(popup.text, now);
}

void enter_pressed(LinkPopup& popup, Time now) {
  // Once results or a failure are shown, Enter asks for nothing new; only an edit returns the
  // popup to Waiting.
  if (std::holds_alternative<popup_state::Waiting>(popup.state) && !common::is_blank(popup.text)) {
    popup.due = now;
  }
  popup.focus_request = true;
}

// take_due_search has already used up the due time, so without a new one the refused search would
// never be asked again.
void search_refused(ProductPanel& panel, Time now) {
  if (!panel.popup) return;
  panel.popup->state = popup_state::Waiting{};
  panel.popup->due = due_after_edit(panel.popup->text, now);
}

Due take_due_search(ProductPanel& panel, Time now) {
  // A due time met while busy or during a pending search is left in place, so text edited
  // meanwhile is still searched afterwards.
  if (panel.busy || panel.pending_search || !panel.popup || !panel.popup->due) return {};
  LinkPopup& popup = *panel.popup;
  // Text changed at 1000 ms is due at 1300: a call at 1100 gets 1300 as its wake time, a call at
  // exactly 1300 gets the search.
  if (now < *popup.due) return {.search = std::nullopt, .wake = popup.due};
  // Cleared before the blank check, so each due time yields at most one search. pending_search is
  // only read here, not set.
  popup.due.reset();
  const std::string_view query = common::trim_white_space(popup.text);
  if (query.empty()) return {};
  return {.search = products::action::Search{std::string(query), popup.good_id}, .wake = std::nullopt};
}

PopupContent popup_content(const LinkPopup& popup) {
  if (const auto* results = std::get_if<popup_state::Results>(&popup.state)) {
    return results->products.empty() ? PopupContent::none_found : PopupContent::results;
  }
  if (std::holds_alternative<popup_state::Failure>(popup.state)) return PopupContent::failure;
  // Only Waiting is left here, so "searching" also covers the delay before the search is asked
  // for.
  return common::is_blank(popup.text) ? PopupContent::prompt : PopupContent::searching;
}

std::string good_details(const ambrova::Good& good) {
  std::string barcodes;
  for (const std::string& barcode : good.barcodes) {
    // Skipping empty barcodes avoids stray separators: code "A1" with barcodes "", "46", "47"
    // gives "A1 · 46, 47".
    if (barcode.empty()) continue;
    if (!barcodes.empty()) barcodes += ", ";
    barcodes += barcode;
  }
  if (good.code.empty()) return barcodes;
  if (barcodes.empty()) return good.code;
  return good.code + " · " + barcodes;
}

std::string link_text(const config::Product& link) {
  if (link.label) return *link.label;
  return fmt::format("Товар №{}", link.product_id);
}

std::string product_text(const products::RemoteProduct& product) {
  std::string text = product.label();
  std::string barcodes;
  // An absent barcode list and an empty one both give the label alone, with no second line.
  if (product.barcodes) {
    for (const products::Barcode& barcode : *product.barcodes) {
      if (!barcodes.empty()) barcodes += ", ";
      barcodes += barcode.barcode;
    }
  }
  if (!barcodes.empty()) text += "\n" + barcodes;
  return text;
}

}  // namespace product_panel
