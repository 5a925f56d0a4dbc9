// The products tab's rules without a window: the filter, the popup's opening
// text and content, the search delay with one search in flight, and how the
// worker's answers change the panel.

#include <gtest/gtest.h>

#include "product_panel/panel.hpp"
#include "support/settings_builder.hpp"

namespace {

using namespace std::chrono_literals;
using product_panel::LinkPopup;
using product_panel::PopupContent;
using product_panel::ProductPanel;
using product_panel::Time;
namespace ev = products::catalog_event;
namespace st = product_panel::popup_state;

// The panel's functions are handed the time, so the tests step through the delays without
// sleeping, as offsets from this point.
const Time t0 = Time{} + 1000s;

ambrova::Good good(std::int32_t id, std::string name, std::string code,
                   std::vector<std::string> barcodes = {}) {
  return {id, std::move(name), std::move(code), std::move(barcodes)};
}

// Repeats a whole piece because a letter such as ж takes two bytes in UTF-8, which the fill
// constructor of std::string, taking a single char, cannot repeat.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// Settings complete enough for reset() to call the connection ready. Only the mapping differs
// between callers; by default there are no links.
config::Settings ready(config::Mapping mapping = {}) {
  config::Settings settings = testing_support::SettingsBuilder()
                                  .sql("localhost", "sa", "AMBROVA")
                                  .shop("AW1", 3)
                                  .cabinet(42)
                                  .destination(5, 6);
  settings.mapping = std::move(mapping);
  return settings;
}

// A panel of a ready connection with `rows` loaded.
ProductPanel loaded(std::vector<ambrova::Good> rows) {
  ProductPanel panel;
  product_panel::reset(panel, ready());
  // The rows go in through the event and not by assignment, so that the panel works out its
  // visible list itself.
  product_panel::apply_event(panel, ev::Loaded{std::move(rows)});
  return panel;
}

products::RemoteProduct remote(std::uint64_t id) {
  products::RemoteProduct product;
  product.id = id;
  product.name = "Чай";
  return product;
}

// The visible list holds positions in rows, not ids, so it is valid only for the rows it was made
// from. The ids come out in the order shown.
std::vector<std::int32_t> shown_ids(const ProductPanel& panel) {
  std::vector<std::int32_t> ids;
  for (std::size_t at : panel.visible) ids.push_back(panel.rows[at].id);
  return ids;
}

TEST(ProductFilter, NamesAndCodesIgnoreCaseBarcodesDoNot) {
  ProductPanel panel = loaded({
      good(1, "Чай зелёный", "ЧЗ-100", {"4600000000017"}),
      good(2, "КОФЕ МОЛОТЫЙ", "kf-200", {"AbC-55"}),
      good(3, "Сахар", "", {"abc-55", "  "}),
      good(4, "İstanbul lokum", "İ-7"),
  });
  struct Row {
    std::string filter;
    std::vector<std::int32_t> shown;
  };
  // Blanks around the filter are dropped, and names and codes are compared in lower case on both
  // sides. Barcodes are compared as written, so "ABC-55" finds neither "AbC-55" nor "abc-55". The
  // code "İ-7" lower-cases to i, a combining dot and "-7"; the dot stands between i and the
  // hyphen, which is why "i-7" finds nothing.
  const std::vector<Row> rows = {
      {"", {1, 2, 3, 4}},
      {"  \t ", {1, 2, 3, 4}},
      {"ЧАЙ", {1}},               // a Cyrillic name in small letters, found in capitals
      {"кофе", {2}},              // a name in capitals, found in small letters
      {"чз-1", {1}},              // a Cyrillic code, either case
      {"KF-2", {2}},              // a Latin code, either case
      {" 46000 ", {1}},           // a barcode, the filter trimmed
      {"AbC-55", {2}},            // a barcode only with its own letter case
      {"abc-55", {3}},
      {"ABC-55", {}},
      {"ё", {1}},
      {"i\u0307stanbul", {4}},  // İ lower-cases to i and a combining dot
      {"İ-7", {4}},  // the filter is lower-cased the same way
      {"i\u0307-7", {4}},
      {"i-7", {}},
      {"нет такого", {}},
  };
  // One panel serves the rows in turn, so filter_changed() has to start from all the goods again:
  // after "ЧАЙ" leaves only good 1, "кофе" must still find good 2.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter);
    panel.filter = row.filter;
    product_panel::filter_changed(panel);
    EXPECT_EQ(shown_ids(panel), row.shown);
  }
}

TEST(ProductFilter, AChangeClosesThePopupAndANewCatalogIsFilteredAtOnce) {
  ProductPanel panel = loaded({good(1, "Чай", "A"), good(2, "Кофе", "B")});
  panel.filter = "кофе";
  product_panel::filter_changed(panel);
  panel.popup = product_panel::open_link_popup(panel.rows[1], false, t0);
  panel.filter = "чай";
  product_panel::filter_changed(panel);
  EXPECT_FALSE(panel.popup);
  EXPECT_EQ(shown_ids(panel), std::vector<std::int32_t>{1});
  // The filter stays over a new catalog; the popup closes with it.
  panel.popup = product_panel::open_link_popup(panel.rows[0], false, t0);
  product_panel::apply_event(panel, ev::Loaded{std::vector{good(5, "Чай чёрный", ""),
                                                           good(6, "Соль", "")}});
  EXPECT_FALSE(panel.popup);
  EXPECT_EQ(shown_ids(panel), std::vector<std::int32_t>{5});
}

TEST(LinkPopupText, TheFirstUsableOfBarcodesCodeAndName) {
  struct Row {
    std::string why;
    ambrova::Good good;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"first barcode", good(1, "Чай", "C-1", {" 460 ", "461"}), "460"},
      {"blank barcode skipped", good(1, "Чай", "C-1", {" \t", " 461 "}), "461"},
      {"only blank barcodes: the code", good(1, "Чай", " C-1 ", {"  "}), "C-1"},
      {"no barcode, no code: the name", good(1, " Чай ", ""), "Чай"},
      {"blank code: the name", good(1, "Чай", " \u00A0"), "Чай"},
      {"nothing at all", good(1, "", ""), ""},
      {"a long name cut to 200 characters", good(1, repeat("ж", 250), ""), repeat("ж", 200)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const LinkPopup popup = product_panel::open_link_popup(row.good, true, t0);
    EXPECT_EQ(popup.text, row.text);
    EXPECT_EQ(popup.good_id, 1);
    EXPECT_TRUE(popup.focus_request);
    // Opening sets the search time whatever the text is, even for the good with no texts at all.
    // The blank text is sorted out later.
    EXPECT_EQ(popup.due, t0 + 300ms);
    EXPECT_TRUE(std::holds_alternative<st::Waiting>(popup.state));
  }
}

TEST(LinkPopupContent, WhatShowsUnderTheField) {
  struct Row {
    std::string why;
    product_panel::PopupState state;
    std::string text;
    PopupContent content;
  };
  // The state decides first, and the text matters only while waiting: blanks ask the user for a
  // text, anything else shows as a search under way. An empty result list is an answer of its own,
  // not a wait.
  const std::vector<Row> rows = {
      {"results", st::Results{{remote(1)}}, "чай", PopupContent::results},
      {"no results", st::Results{}, "чай", PopupContent::none_found},
      {"waiting with a text", st::Waiting{}, " чай ", PopupContent::searching},
      {"waiting with blanks", st::Waiting{}, " \t", PopupContent::prompt},
      {"waiting without a text", st::Waiting{}, "", PopupContent::prompt},
      {"failure", st::Failure{"API Tarvik: HTTP 500"}, "чай", PopupContent::failure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    LinkPopup popup;
    popup.state = row.state;
    popup.text = row.text;
    EXPECT_EQ(product_panel::popup_content(popup), row.content);
  }
}

TEST(RowTexts, DetailsLinksAndProductButtons) {
  // The separator appears only between two parts that exist, so a good with just a code or just
  // barcodes shows no stray dot.
  EXPECT_EQ(product_panel::good_details(good(1, "Чай", "C-1", {"460", "461"})), "C-1 · 460, 461");
  EXPECT_EQ(product_panel::good_details(good(1, "Чай", "", {"460"})), "460");
  EXPECT_EQ(product_panel::good_details(good(1, "Чай", "C-1")), "C-1");
  EXPECT_EQ(product_panel::good_details(good(1, "Чай", "")), "");
  EXPECT_EQ(product_panel::link_text({101, 201, "Чай · C-1"}), "Чай · C-1");
  // A link saved without a name falls back to its first number.
  EXPECT_EQ(product_panel::link_text({101, 201, std::nullopt}), "Товар №101");
  products::RemoteProduct product = remote(7);
  EXPECT_EQ(product_panel::product_text(product), "Чай");
  // Barcodes go on a second line; without them, as above, the name has no line break after it.
  product.barcodes = std::vector<products::Barcode>{{"460"}, {"461"}};
  EXPECT_EQ(product_panel::product_text(product), "Чай\n460, 461");
}

// The delay: a pass asks for the search only once its time has come.
class SearchDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves the popup open on good 7, which type() relies on: it writes through panel.popup
    // without a check.
    panel = loaded({good(7, "Чай", "C-7", {"460"}), good(8, "Кофе", "C-8")});
    // Opened by typing into row 7's field.
    product_panel::field_used(panel, panel.rows[0], std::string("ч"), t0);
  }
  // Takes what a pass at `now` would ask for.
  std::optional<products::action::Search> pass_at(Time now) {
    // This takes the search and does not just look at it: once returned, it is not given again
    // until an edit, Enter or a refusal sets a new time.
    return product_panel::take_due_search(panel, now).search;
  }
  void type(std::string text, Time now) {
    // The text has to be in place first, because text_changed() judges it: a blank one clears the
    // due time, another one sets it 300 ms ahead.
    panel.popup->text = std::move(text);
    product_panel::text_changed(*panel.popup, now);
  }

  ProductPanel panel;
};

TEST_F(SearchDelay, FiveEditsAskForOneSearch300MsAfterTheLast) {
  const std::vector<std::string> texts = {"ча", "чай", "чай ", "чай з", " чай зел "};
  Time now = t0;
  for (const std::string& text : texts) {
    // The edits fall at t0 + 50 to t0 + 250 ms, and each one starts the delay again. The search is
    // therefore due at t0 + 550 ms, not 300 ms after the first edit.
    now += 50ms;
    type(text, now);
    EXPECT_FALSE(pass_at(now));
  }
  const Time last = now;
  EXPECT_FALSE(pass_at(last + 299ms));
  // While nothing is due yet, wake names the moment at which a pass is needed, so the caller need
  // not poll.
  EXPECT_EQ(product_panel::take_due_search(panel, last + 299ms).wake, last + 300ms);
  const auto search = pass_at(last + 300ms);
  ASSERT_TRUE(search);
  // The query is trimmed of the blanks typed around it.
  EXPECT_EQ(search->query, "чай зел");
  EXPECT_EQ(search->good_id, 7);
  EXPECT_FALSE(pass_at(last + 2s));  // used up
}

TEST_F(SearchDelay, EnterAsksAtOnceAndABlankTextAsksNothing) {
  type("чай", t0);
  // Enter brings the due time forward from t0 + 300 ms to the moment of the press.
  product_panel::enter_pressed(*panel.popup, t0 + 10ms);
  EXPECT_TRUE(panel.popup->focus_request);  // the field takes the focus again
  const auto search = pass_at(t0 + 10ms);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, "чай");

  type("  ", t0 + 20ms);
  EXPECT_FALSE(panel.popup->due);
  // Enter does not set a time for a blank text, so even a much later pass finds nothing to ask.
  product_panel::enter_pressed(*panel.popup, t0 + 30ms);
  EXPECT_FALSE(pass_at(t0 + 1s));
}

TEST_F(SearchDelay, OneSearchInFlightAndNoneWhileBusy) {
  type("чай", t0);
  // Set by hand because take_due_search() does not record a search as sent: further down, two
  // searches are taken in a row with no answer between them.
  panel.pending_search = product_panel::PendingSearch{"чай", 7};
  type("кофе", t0 + 10ms);
  EXPECT_FALSE(pass_at(t0 + 1s));
  // There is no time to wake at either: it is the answer, not the clock, that lets the next search
  // go.
  EXPECT_FALSE(product_panel::take_due_search(panel, t0 + 1s).wake);
  // Its answer is for an older text: dropped, and the newer text is asked for at last.
  product_panel::apply_event(panel, ev::SearchResults{{remote(1)}, "чай", 7});
  EXPECT_FALSE(panel.pending_search);
  EXPECT_TRUE(std::holds_alternative<st::Waiting>(panel.popup->state));
  // The edit's due time, t0 + 310 ms, was kept while the search was out, so the first pass after
  // the answer asks at once.
  const auto search = pass_at(t0 + 1s);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, "кофе");

  type("соль", t0 + 2s);
  // Being busy holds a due search back without dropping it: the same moment gives none now and one
  // as soon as the flag is cleared.
  panel.busy = true;
  EXPECT_FALSE(pass_at(t0 + 3s));
  panel.busy = false;
  EXPECT_TRUE(pass_at(t0 + 3s));
}

TEST_F(SearchDelay, ARefusedSearchIsAskedAgain300MsLater) {
  type("чай", t0);
  ASSERT_TRUE(pass_at(t0 + 300ms));
  // The refusal sets a new due time counted from itself: 300 + 300 = 600 ms after t0.
  product_panel::search_refused(panel, t0 + 300ms);
  EXPECT_FALSE(pass_at(t0 + 599ms));
  EXPECT_TRUE(pass_at(t0 + 600ms));
}

TEST_F(SearchDelay, OnlyTheAnswerToTheSearchAskedForReachesThePopup) {
  type("чай", t0);
  struct Row {
    std::string why;
    products::CatalogEvent answer;
    bool pending_after;
    PopupContent content;
  };
  // An answer must match both the text and the good id of the pending search. The rows share one
  // panel and run in order: the first two leave the search pending, and the last one ends it.
  const std::vector<Row> rows = {
      {"another row's answer", ev::SearchResults{{remote(1)}, "чай", 8}, true,
       PopupContent::searching},
      {"another text's answer", ev::SearchFailed{"API Tarvik: HTTP 500", "ча", 7}, true,
       PopupContent::searching},
      {"its answer", ev::SearchResults{{remote(1)}, "чай", 7}, false, PopupContent::results},
  };
  panel.pending_search = product_panel::PendingSearch{"чай", 7};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    product_panel::apply_event(panel, row.answer);
    EXPECT_EQ(panel.pending_search.has_value(), row.pending_after);
    EXPECT_EQ(product_panel::popup_content(*panel.popup), row.content);
  }
  // type() set a due time that no pass has taken. The answer to that same text clears it;
  // otherwise the search would go out a second time.
  EXPECT_FALSE(panel.popup->due);

  // The popup moved to another row while its search was out: the answer ends
  // the search but shows nowhere.
  panel.pending_search = product_panel::PendingSearch{"чай", 7};
  panel.popup = product_panel::open_link_popup(panel.rows[1], false, t0);
  // The text equals the one searched for, so only the good id, 8 against 7, can keep the answer
  // out of this popup.
  panel.popup->text = "чай";
  product_panel::apply_event(panel, ev::SearchFailed{"API Tarvik: HTTP 500", "чай", 7});
  EXPECT_FALSE(panel.pending_search);
  EXPECT_EQ(panel.popup->good_id, 8);
  EXPECT_EQ(product_panel::popup_content(*panel.popup), PopupContent::searching);
}

TEST(FieldUse, TheFocusOrTypingOpensThePopupOfTheRow) {
  ProductPanel panel = loaded({good(7, "Чай", "C-7", {"460"}), good(8, "Кофе", "C-8")});
  // The focus alone: the good's own text, the field shows it on the next pass.
  product_panel::field_used(panel, panel.rows[0], std::nullopt, t0);
  ASSERT_TRUE(panel.popup);
  EXPECT_EQ(panel.popup->text, "460");
  // With the focus alone the popup asks for the focus again; after typing, below, it does not.
  EXPECT_TRUE(panel.popup->focus_request);
  EXPECT_EQ(panel.popup->due, t0 + 300ms);
  // Typing into another row's field moves the popup there with the typed text.
  product_panel::field_used(panel, panel.rows[1], std::string("  "), t0 + 1s);
  ASSERT_TRUE(panel.popup);
  EXPECT_EQ(panel.popup->good_id, 8);
  EXPECT_EQ(panel.popup->text, "  ");
  EXPECT_FALSE(panel.popup->due);  // blank: nothing to search
  EXPECT_FALSE(panel.popup->focus_request);
  // The popup's own row, or a busy panel, opens nothing new.
  panel.popup->text = "кофе";
  // Opening anew would have put the good's own code "C-8" into the text, so "кофе" staying shows
  // that the popup was left alone.
  product_panel::field_used(panel, panel.rows[1], std::nullopt, t0 + 2s);
  EXPECT_EQ(panel.popup->text, "кофе");
  panel.busy = true;
  product_panel::field_used(panel, panel.rows[0], std::nullopt, t0 + 3s);
  EXPECT_EQ(panel.popup->good_id, 8);
}

TEST(CatalogAnswers, LinksChangedTakesTheSettingsAndClosesThePopup) {
  ProductPanel panel = loaded({good(7, "Чай", "C-7"), good(8, "Кофе", "C-8")});
  panel.filter = "чай";
  product_panel::filter_changed(panel);
  panel.popup = product_panel::open_link_popup(panel.rows[0], false, t0);
  panel.busy = true;
  panel.status = "Загрузка…";
  config::Settings saved = ready({{7, {101, 201, "Чай"}}});
  saved.auto_link_products = true;
  saved.auto_link_excluded = {8};
  // The event carries the whole settings, from which the panel takes the links, the exclusions and
  // the automatic linking flag. The catalog is not loaded again.
  product_panel::apply_event(panel, ev::LinksChanged{"Связь сохранена", saved});
  EXPECT_FALSE(panel.popup);
  EXPECT_FALSE(panel.busy);
  EXPECT_EQ(panel.status, "Связь сохранена");
  EXPECT_EQ(panel.links, saved.mapping);
  EXPECT_EQ(panel.excluded, std::set<std::int32_t>{8});
  EXPECT_TRUE(panel.auto_link);
  // The rows and the filter stay.
  EXPECT_EQ(panel.rows.size(), 2u);
  EXPECT_EQ(shown_ids(panel), std::vector<std::int32_t>{7});

  // A status or a failed load keeps the popup and the rows.
  panel.popup = product_panel::open_link_popup(panel.rows[0], false, t0);
  product_panel::apply_event(panel, ev::Status{"Подключение изменилось. Обновите список товаров"});
  EXPECT_TRUE(panel.popup);
  // Loaded holds either the goods or an error. On an error the message becomes the status and the
  // rows already shown stay usable.
  product_panel::apply_event(panel, ev::Loaded{common::fail("Не удалось подключиться к SQL Server")});
  EXPECT_TRUE(panel.popup);
  EXPECT_EQ(panel.rows.size(), 2u);
  EXPECT_EQ(panel.status, "Не удалось подключиться к SQL Server");
}

TEST(CatalogAnswers, ResetTakesSettingsAndClearEmptiesAll) {
  ProductPanel panel = loaded({good(7, "Чай", "C-7")});
  panel.filter = "чай";
  panel.popup = product_panel::open_link_popup(panel.rows[0], false, t0);
  // With no connection filled in, the panel is not ready, yet the links are still taken from these
  // settings.
  config::Settings incomplete;
  incomplete.mapping = {{7, {101, 201, std::nullopt}}};
  // Only what comes from the settings changes here; the rows, the filter and the open popup
  // outlive a reset, unlike the clear() below.
  product_panel::reset(panel, incomplete);
  EXPECT_FALSE(panel.connection_ready);
  EXPECT_EQ(panel.links.size(), 1u);
  EXPECT_TRUE(panel.popup);
  EXPECT_EQ(panel.filter, "чай");
  EXPECT_TRUE(panel.loaded);

  product_panel::clear(panel);
  EXPECT_FALSE(panel.popup);
  EXPECT_TRUE(panel.rows.empty());
  EXPECT_TRUE(panel.visible.empty());
  EXPECT_TRUE(panel.filter.empty());
  EXPECT_TRUE(panel.links.empty());
  EXPECT_FALSE(panel.loaded);
  // The key goes together with the rows, so an emptied panel no longer names the catalog it had.
  EXPECT_TRUE(panel.catalog_key.empty());
}

}  // namespace
