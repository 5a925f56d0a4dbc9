// The products tab's catalog actions against the fake service and the fake
// SQL Server, and their frame in the running worker.

#include "catalog_fixture.hpp"
#include "exchange/state.hpp"
#include "running_worker.hpp"

namespace {

using namespace worker_tests;
using namespace std::chrono_literals;
namespace action = products::action;
namespace answer = products::catalog_event;

// Runs one catalog action directly in the test's own thread, against the fixture's task, so its
// outcome shows in three places: the returned status, the events in the channel and the bytes of
// "settings.json".
class CatalogAction : public CatalogTest {
 public:
  // Dereferences the fixture's optional task, so task_of() must have run first. Each call gets a
  // fresh deadline, and what one action changes in the task stays for the next call.
  common::Status act(products::CatalogAction a) {
    return worker::catalog_action(*task, cabinet(), a, deadline());
  }

  // The worker holds and saved `expected`, and sent one event: the links
  // changed, with `message`. That event, or null.
  const answer::LinksChanged* expect_links_changed(const config::Settings& expected, std::string_view message) {
    EXPECT_EQ(task->settings, expected);
    EXPECT_EQ(settings_file(), expected);
    // Taking the events empties the channel. They are kept in the member because the returned
    // pointer points into them; the next call of this method replaces them and ends that pointer's
    // validity.
    events_ = catalog_events();
    EXPECT_EQ(events_.size(), 1u);
    // EXPECT_EQ does not stop the test, so the size is checked again before the first element is
    // touched.
    const auto* changed = events_.size() == 1 ? std::get_if<answer::LinksChanged>(&events_[0]) : nullptr;
    EXPECT_NE(changed, nullptr);
    if (changed != nullptr) {
      EXPECT_EQ(changed->message, message);
    }
    return changed;
  }

 private:
  std::vector<products::CatalogEvent> events_;
};

// The letter is a string_view, not a char, because a Cyrillic letter takes two bytes in UTF-8: 200
// times "ж" is 400 bytes.
std::string repeated(std::string_view letter, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += letter;
  return out;
}

// The limit counts letters after trimming, not bytes: 200 "ж" (400 bytes) pass, also with blanks
// around them, and 201 are refused. The no-break space U+00A0 is trimmed like a space or a tab, so
// a text of blanks counts as empty.
TEST_F(CatalogAction, SearchRefusesBlankAndLongTextsWithoutARequest) {
  serve_products({fakes::product(104, 204, 5, repeated("ж", 200), "Ж")});
  task_of(connection());
  const struct {
    const char* name;
    std::string query;
    std::optional<std::string> sent;  // nothing: refused without a request
  } cases[] = {
      {"blanks only", " \t\u00A0 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"200 Cyrillic letters", repeated("ж", 200), repeated("ж", 200)},
      {"200 letters inside blanks", "  " + repeated("ж", 200) + " ", repeated("ж", 200)},
      {"201 Cyrillic letters", repeated("ж", 201), std::nullopt},
      {"text with pair separators", " a&ids=5#x +ж% ", "a&ids=5#x +ж%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's request log grows over the cases, so a case is judged by the difference: no new
    // request for a refused text, exactly one for a sent one.
    const std::size_t before = find_requests();
    // A refused text still makes the action succeed; the refusal travels as a SearchFailed event,
    // not as the returned status.
    ASSERT_TRUE(act(action::Search{c.query, 77}));
    const auto events = catalog_events();
    ASSERT_EQ(events.size(), 1u);
    if (!c.sent) {
      EXPECT_EQ(find_requests(), before);
      const auto* failed = std::get_if<answer::SearchFailed>(&events[0]);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, "Введите до 200 символов для поиска товара Tarvik");
      // The event repeats the query as it was typed, with its blanks, although the service is sent
      // the trimmed text. The query and the good's id tell the receiver which search is being
      // answered.
      EXPECT_EQ(failed->query, c.query);
      EXPECT_EQ(failed->good_id, 77);
      continue;
    }
    const auto sent = service_.requests("GET", find_path());
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().query.count("query"), 1u);
    EXPECT_EQ(sent.back().query.find("query")->second, *c.sent);
    EXPECT_EQ(sent.back().query.find("limit")->second, "20");
    // With "a&ids=5#x +ж%" an unescaped "&" would split the value and give the request an "ids"
    // parameter of its own. The whole text has to arrive as the one "query" value.
    EXPECT_EQ(sent.back().query.count("ids"), 0u);
    const auto* results = std::get_if<answer::SearchResults>(&events[0]);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->query, c.query);
    EXPECT_EQ(results->good_id, 77);
  }
}

// Of the rows named "Чай…", 105 belongs to organization 6 while the connection's is 5, 106 has a
// null SKU and 107 is deleted, so 101, 104 and 108 remain. Product 101 stays in the list although
// good 1 is already linked to it.
TEST_F(CatalogAction, SearchSendsOnlyAvailableRowsAndReportsAFailedRequest) {
  Value no_sku = fakes::product(106, 0, 5, "Чай без SKU", "T");
  no_sku["skuId"] = nullptr;
  Value deleted = fakes::product(107, 207, 5, "Чай удалённый", "T");
  deleted["deleted"] = true;
  serve_products({fakes::product(104, 204, 5, "Чай зелёный", "T"),
                  fakes::product(105, 205, 6, "Чай чужой", "T"), no_sku, deleted,
                  fakes::product(108, 208, 5, "Чай чёрный", "T")});
  task_of(connection());
  ASSERT_TRUE(act(action::Search{"Чай", 4}));
  auto events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* results = std::get_if<answer::SearchResults>(&events[0]);
  ASSERT_NE(results, nullptr);
  std::vector<std::uint64_t> ids;
  for (const auto& p : results->products) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{101, 104, 108}));

  // The scripted answer takes the place of the product store for the same path. As with a refused
  // text, the action itself succeeds and the HTTP error becomes the message of a SearchFailed
  // event.
  service_.script("GET", find_path(), fakes::ScriptedAnswer::json(503, Value::object()));
  ASSERT_TRUE(act(action::Search{"Чай", 4}));
  events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* failed = std::get_if<answer::SearchFailed>(&events[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "API Tarvik: HTTP 503");
  EXPECT_EQ(failed->query, "Чай");
  EXPECT_EQ(failed->good_id, 4);
}

// Good 4 starts on the exclusion list {4, 9}. Linking it by hand removes 4 and leaves 9, and the
// saved label is the trimmed name joined with the code: " Мёд " and "M-4" give "Мёд · M-4".
TEST_F(CatalogAction, LinkSavesTheProductAndLiftsTheExclusion) {
  serve_products({fakes::product(104, 204, 5, " Мёд ", "M-4")});
  config::Settings settings = connection();
  settings.auto_link_excluded = {4, 9};
  task_of(settings);
  ASSERT_TRUE(act(action::Link{104, 4}));
  // The action gets the product by its id from the service before saving, and takes the SKU and
  // the label from that answer; the command carries nothing but the two ids.
  const auto sent = service_.requests("GET", find_path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query.find("ids")->second, "104");
  EXPECT_EQ(sent[0].query.find("limit")->second, "1");
  config::Settings expected = settings;
  expected.mapping[4] = {104, 204, "Мёд · M-4"};
  expected.auto_link_excluded = {9};
  const auto* changed = expect_links_changed(expected, "Связь сохранена");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->settings, expected);
}

// A row is refused when its id, organization, deleted flag or SKU does not fit, even though the
// service answered 200. The last case has a usable product, but 102 already belongs to good 2, so
// a second link to it would make the mapping ambiguous.
TEST_F(CatalogAction, ALinkThatFailsChangesNothing) {
  const struct {
    const char* name;
    Value product;  // the answer's one row
    std::uint64_t asked;
    std::string message;
  } cases[] = {
      {"missing", Value(), 104, "Товар Tarvik недоступен в выбранной организации"},
      {"another id in the answer", fakes::product(105, 205, 5, "n", "a"), 104,
       "Товар Tarvik недоступен в выбранной организации"},
      {"another organization", fakes::product(104, 204, 6, "n", "a"), 104,
       "Товар Tarvik недоступен в выбранной организации"},
      {"deleted", [] { auto p = fakes::product(104, 204, 5, "n", "a"); p["deleted"] = true; return p; }(),
       104, "Товар Tarvik недоступен в выбранной организации"},
      {"without SKU", [] { auto p = fakes::product(104, 204, 5, "n", "a"); p.erase("skuId"); return p; }(),
       104, "Товар Tarvik недоступен в выбранной организации"},
      {"already linked to another good", fakes::product(102, 202, 5, "Кофе", "C-2"), 102,
       std::string(links_refused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value rows = Value::array();
    // A null product stands for an answer without rows.
    if (!c.product.is_null()) rows.push_back(c.product);
    service_.script("GET", find_path(), fakes::ScriptedAnswer::json(200, {{"rows", rows}}));
    // Builds a new task and rewrites the file, so that a case does not inherit anything from the
    // one before, and saved_bytes matches what this case started with.
    task_of(connection());
    auto done = act(action::Link{c.asked, 4});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    // Comparing bytes instead of parsed settings also catches a rewrite that keeps the values but
    // changes the text.
    EXPECT_EQ(settings_bytes(), saved_bytes);
    EXPECT_EQ(task->settings, connection());
    // Unlike a search, a failed link sends no event here and reports through the returned status.
    // Turning that status into an event is the work of the frame tested by CatalogFrame.
    EXPECT_TRUE(catalog_events().empty());
  }
  // A failed request keeps its own HTTP message; it is not reported as an unavailable product.
  service_.script("GET", find_path(), fakes::ScriptedAnswer::json(500, Value::object()));
  task_of(connection());
  auto done = act(action::Link{104, 4});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "API Tarvik: HTTP 500");
  EXPECT_EQ(settings_bytes(), saved_bytes);
}

// Good 9 has no link, so erasing it from the mapping does nothing, yet it is still excluded and
// the same event is sent. The exclusion list is empty at the start and ends up holding just the
// good in question.
TEST_F(CatalogAction, UnlinkRemovesTheLinkAndExcludesTheGood) {
  const struct {
    const char* name;
    std::int32_t good;
  } cases[] = {{"linked good", 1}, {"good without a link", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    task_of(connection());
    ASSERT_TRUE(act(action::Unlink{c.good}));
    config::Settings expected = connection();
    expected.mapping.erase(c.good);
    expected.auto_link_excluded = {c.good};
    expect_links_changed(expected, "Связь снята");
  }
}

// Even an unlink, which needs no product, first checks the organization against the cabinet. Both
// failures come before anything is changed in memory or on disk.
TEST_F(CatalogAction, AnUnlinkThatFailsChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(CatalogTest&, config::Settings&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"organization not in the cabinet", [](CatalogTest&, config::Settings& s) { s.organization_id = 6; },
       std::string(organization_unavailable)},
      {"organizations unreadable",
       [](CatalogTest& w, config::Settings&) {
         w.service_.script("GET", "/sb07/api/knowledge/getApplicationData",
                           fakes::ScriptedAnswer::json(500, Value::object()));
       },
       "API Tarvik: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Settings settings = connection();
    // Arranging has to come before task_of(), because a case may alter the settings that the task
    // is built from and that are written to the file.
    c.arrange(*this, settings);
    task_of(settings);
    auto done = act(action::Unlink{1});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(settings_bytes(), saved_bytes);
    EXPECT_EQ(task->settings, settings);
    // Scripts outlive a case, so the failing answer is taken back before another case reads the
    // cabinet data.
    service_.clear_script("GET", "/sb07/api/knowledge/getApplicationData");
  }
}

// The steps build on each other. Good 1 leaves SKU 201, whose entry goes. Good 2 moves from 202 to
// 204: 202 goes, while the entry of 204, the SKU it moves to, stays. Good 3 keeps SKU 203, so
// nothing goes. The last step is refused because 104 now belongs to good 2, and a refused link
// must not forget 203.
TEST_F(CatalogAction, ALinkLeavingASkuForgetsItsDeliveredStock) {
  serve_products({fakes::product(104, 204, 5, "Мёд", "M-4")});
  task_of(connection());
  exchange::State state;
  state.scope = connection().scope();
  state.delivered_stock = {{201, 5}, {202, 7}, {203, 9}, {204, 11}};
  const auto path = exchange::state_path(data_dir(), connection());
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(exchange::save_state(path, state));
  // Reads the state back from disk on each call. It uses EXPECT_TRUE because ASSERT_TRUE cannot be
  // used in a lambda that returns a value; an unreadable state counts as an empty map.
  auto delivered = [&] {
    auto loaded = exchange::load_state(data_dir(), connection());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->state.delivered_stock.items() : std::map<std::uint64_t, std::int32_t>{};
  };
  const struct {
    const char* name;
    products::CatalogAction action;
    bool done;
    std::map<std::uint64_t, std::int32_t> left;
  } steps[] = {
      {"unlink good 1 (SKU 201)", action::Unlink{1}, true, {{202, 7}, {203, 9}, {204, 11}}},
      {"relink good 2 to SKU 204", action::Link{104, 2}, true, {{203, 9}, {204, 11}}},
      {"relink good 3 to its own product", action::Link{103, 3}, true, {{203, 9}, {204, 11}}},
      {"a refused relink of good 3", action::Link{104, 3}, false, {{203, 9}, {204, 11}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(act(step.action).has_value(), step.done);
    EXPECT_EQ(delivered(), step.left);
  }
}

// Switching on does two things in one action: it saves the switch, then runs the linking. Hence
// two events, the first before any match is known. Good 4 and product 104 share the code "C-4" and
// become the one new link; good 1 is linked already and is not counted.
TEST_F(CatalogAction, SwitchingAutomaticLinking) {
  serve_products({fakes::product(104, 204, 5, "Мёд", "C-4")});
  // Replaces the fixture's goods 1..3, so that good 4 is the one good without a link.
  fakes::serve_catalog(*server_, {good_row(1, "C-1"), good_row(4, "C-4")});
  task_of(connection());
  ASSERT_TRUE(act(action::SetAutoLink{true}));
  EXPECT_TRUE(settings_file().auto_link_products);
  EXPECT_EQ(settings_file().mapping.at(4).product_id, 104u);
  auto events = catalog_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<answer::LinksChanged>(events[0]).message, "Автосвязка включена. Ищем совпадения…");
  EXPECT_TRUE(std::get<answer::LinksChanged>(events[0]).settings.auto_link_products);
  EXPECT_EQ(std::get<answer::LinksChanged>(events[1]).message, "Автоматически связано товаров: 1");

  // Switching off starts no run, so a single event follows.
  ASSERT_TRUE(act(action::SetAutoLink{false}));
  EXPECT_FALSE(settings_file().auto_link_products);
  events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<answer::LinksChanged>(events[0]).message, "Автосвязка выключена");
}

// The switch is saved and announced before the run asks for products, so the HTTP 500 cannot undo
// it. The caller gets an error although one LinksChanged event has gone out, and the links stay as
// they were.
TEST_F(CatalogAction, SwitchedOnAFailingRunLeavesTheSwitchSavedOn) {
  service_.script("GET", find_path(), fakes::ScriptedAnswer::json(500, Value::object()));
  task_of(connection());
  auto done = act(action::SetAutoLink{true});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "API Tarvik: HTTP 500");
  EXPECT_TRUE(settings_file().auto_link_products);
  EXPECT_TRUE(task->settings.auto_link_products);
  EXPECT_EQ(settings_file().mapping, connection().mapping);
  const auto events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<answer::LinksChanged>(events[0]).message, "Автосвязка включена. Ищем совпадения…");
}

// Load succeeds as an action in both halves; the goods or the database error are carried inside
// the Loaded event.
TEST_F(CatalogAction, LoadAnswersTheGoodsOrTheDatabaseMessage) {
  task_of(connection());
  ASSERT_TRUE(act(action::Load{}));
  auto events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  // A reference into events, so it must not be used after events is assigned again below.
  const auto& loaded = std::get<answer::Loaded>(events[0]).goods;
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[2], (ambrova::Good{3, "Товар 3", "C-3", {}}));

  // Destroys the fake SQL Server, so the second load finds nobody to connect to.
  server_.reset();
  ASSERT_TRUE(act(action::Load{}));
  events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& down = std::get<answer::Loaded>(events[0]).goods;
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, ambrova_test::connect_message);
}

// The frame around the action in the running worker.
class CatalogFrame : public CatalogTest {
 public:
  // An empty key means the key of the current connection; a test passes another key to act as a
  // tab that still shows an older connection.
  worker::Command command(products::CatalogAction a, std::string key = {}) {
    return worker::command::CatalogAction{key.empty() ? connection().catalog_key() : key, std::move(a)};
  }
};

TEST_F(CatalogFrame, ALinkIsPublishedAndFailuresAreJournalledAndSent) {
  serve_products({fakes::product(104, 204, 5, "Мёд", "M-4")});
  const auto path = config::settings_path(data_dir());
  ASSERT_TRUE(config::save_json(path, connection()));
  RunningWorker worker(services(), connection(), channel.notifier);
  std::vector<desktop::UiEvent> seen;
  // Start-up publishes the links too. Waiting for that first keeps its PUT inside the count taken
  // below, so that the next one can be put down to the link action.
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  seen.clear();
  const std::string links_path = "/sb07/api/connector-links/5/" + connection().catalog_key();
  const std::size_t published = service_.requests("PUT", links_path).size();

  ASSERT_TRUE(worker.send(command(action::Link{104, 4})));
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  const auto puts = service_.requests("PUT", links_path);
  ASSERT_EQ(puts.size(), published + 1);
  EXPECT_NE(puts.back().body.find(R"({"externalId":"4","productId":104,"skuId":204})"), std::string::npos);

  // Both commands carry a foreign key and are refused with the same text. The search is answered
  // with SearchFailed, which repeats the untrimmed query, and the unlink with a plain Status.
  ASSERT_TRUE(worker.send(command(action::Search{" чай ", 4}, "other-key")));
  ASSERT_TRUE(worker.send(command(action::Unlink{4}, "other-key")));
  // The events were not cleared after the link, so its LinksChanged is the first of the three and
  // the two refusals sit at indexes 1 and 2.
  ASSERT_TRUE(collect_until<desktop::event::Catalog>(channel.receiver, seen, 3));
  ASSERT_TRUE(worker.close_and_wait());
  const auto catalog = all_of<desktop::event::Catalog>(seen);
  ASSERT_EQ(catalog.size(), 3u);
  const auto* failed = std::get_if<answer::SearchFailed>(&catalog[1]->event);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "Подключение изменилось. Обновите список товаров");
  EXPECT_EQ(failed->query, " чай ");
  EXPECT_EQ(failed->good_id, 4);
  const auto* status = std::get_if<answer::Status>(&catalog[2]->event);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->message, "Подключение изменилось. Обновите список товаров");
  const auto lines = journal();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "catalog-action-failed"), 2);
  // Refused commands change no links, so they must not cause another publication.
  EXPECT_EQ(service_.requests("PUT", links_path).size(), published + 1);
}

}  // namespace
