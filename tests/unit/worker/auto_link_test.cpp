// Automatic linking against the fake service and the fake SQL Server, and its
// step in the exchange cycle.

#include "catalog_fixture.hpp"
#include "exchange/state.hpp"

namespace {

using namespace worker_tests;
using namespace std::chrono_literals;
using products::catalog_event::LinksChanged;
using products::catalog_event::Status;

// It adds nothing to CatalogTest; it gives these tests a suite name of their own.
class AutoLink : public CatalogTest {};

// `count` available products with ids 1001.. and codes "A-<id>".
std::vector<Value> numbered(std::uint64_t count) {
  std::vector<Value> out;
  out.reserve(count);
  // The SKU is the id plus 1,000,000, so product 1001 has SKU 1,001,001. Ids rise without gaps,
  // which the reading of pages relies on.
  for (std::uint64_t id = 1001; id < 1001 + count; ++id) {
    out.push_back(fakes::product(id, id + 1'000'000, 5, "Товар", "A-" + std::to_string(id)));
  }
  return out;
}

// A link needs exactly one match. Good 4 matches C-4 despite its case, and good 6 has no code but
// shares 4600 with product 107. Good 5 fits two products and stays unlinked, as does good 7, whose
// code belongs to a product of organization 6 instead of 5.
TEST_F(AutoLink, LinksTheCertainMatchesSavesThemAndReports) {
  fakes::serve_catalog(*server_, {good_row(1, "C-1"), good_row(4, "c-4"), good_row(5, "C-5"),
                                  good_row(6, "", {"4600"}), good_row(7, "C-7")});
  serve_products({fakes::product(104, 204, 5, "Мёд", "C-4"), fakes::product(105, 205, 5, "a", "C-5"),
                  fakes::product(106, 206, 5, "b", "C-5"),
                  fakes::product(107, 207, 5, "Соль", "S", {"4600"}),
                  fakes::product(108, 208, 6, "чужой", "C-7")});
  worker::Task& t = task_of(connection());
  auto done = worker::auto_link(t, cabinet(), deadline());
  ASSERT_TRUE(done) << done.error().message;
  // The key is the good; the value holds product, SKU and a label made of name and code. Good 6 is
  // labelled with the code S although it was matched by 4600.
  const config::Mapping expected_new{{4, {104, 204, "Мёд · C-4"}}, {6, {107, 207, "Соль · S"}}};
  // The links that were there before must remain next to the new ones, in the task's settings as
  // well as in the file.
  config::Mapping expected = connection().mapping;
  expected.insert(expected_new.begin(), expected_new.end());
  EXPECT_EQ(t.settings.mapping, expected);
  EXPECT_EQ(settings_file().mapping, expected);
  // Two new links make one event, and it carries the complete settings after the change.
  const auto events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* changed = std::get_if<LinksChanged>(&events[0]);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->message, "Автоматически связано товаров: 2");
  EXPECT_EQ(changed->settings, t.settings);
}

TEST_F(AutoLink, NoNewMatchLeavesTheFileAloneAndSaysSo) {
  serve_products();
  worker::Task& t = task_of(connection());
  // The bytes alone would not reveal a file rewritten with the same content, so its time is
  // compared as well.
  const auto mtime = std::filesystem::last_write_time(config::settings_path(data_dir()));
  ASSERT_TRUE(worker::auto_link(t, cabinet(), deadline()));
  EXPECT_EQ(settings_bytes(), saved_bytes);
  EXPECT_EQ(std::filesystem::last_write_time(config::settings_path(data_dir())), mtime);
  EXPECT_EQ(t.settings, connection());
  // The event is sent even without a new link; its message tells the two outcomes apart, and the
  // settings in it are unchanged.
  const auto events = catalog_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* changed = std::get_if<LinksChanged>(&events[0]);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->message, "Новых однозначных совпадений нет");
  EXPECT_EQ(changed->settings, connection());
}

TEST_F(AutoLink, PagesUpTo200AndAnEmpty201st) {
  // Good 9 matches the very last product, so every page must have been read.
  fakes::serve_catalog(*server_, {good_row(1, "C-1"), good_row(9, "LAST")});
  // A page holds 100 products, and a page that is not full ends the reading. 19,999 products fill
  // 199 pages and leave 99 for page 200. With 20,000 page 200 is full, so an empty page 201 has to
  // be read to learn that nothing follows.
  const struct {
    std::uint64_t products;
    std::size_t requests;
  } cases[] = {{19'999, 200}, {20'000, 201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.products);
    std::vector<Value> all = numbered(c.products - 1);
    // 30,000 is above every id from numbered, so the list stays in ascending order with this
    // product at its end.
    all.push_back(fakes::product(30'000, 31'000'000, 5, "Последний", "LAST"));
    products.set(std::move(all));
    const std::size_t before = find_requests();
    // Each case starts again from connection(), not from the settings in which the case before
    // stored its link.
    worker::Task& t = task_of(connection());
    auto done = worker::auto_link(t, cabinet(), deadline());
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(find_requests() - before, c.requests);
    EXPECT_EQ(t.settings.mapping.at(9).product_id, 30'000u);
    const auto sent = service_.requests("GET", find_path());
    // The number of the last page equals the count of requests, as it does when pages are read
    // once each from 1 upwards.
    EXPECT_EQ(sent.back().query.find("page")->second, std::to_string(c.requests));
    EXPECT_EQ(sent.back().query.find("limit")->second, "100");
  }
}

// Linking is all or nothing: whichever step fails, the file, the task's settings and the event
// channel stay as they were.
TEST_F(AutoLink, EveryFailureSavesNothingAndReportsNothing) {
  // arrange can change both the fixture's services and the settings, and it runs before the task
  // is built from them.
  struct Case {
    const char* name;
    std::function<void(CatalogTest&, config::Settings&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"settings of another cabinet",
       [](CatalogTest& w, config::Settings& s) {
         s.cabinet_id = 43;
         w.serve_products();
       },
       std::string(organization_unavailable)},
      {"organization not in the cabinet",
       [](CatalogTest& w, config::Settings& s) {
         s.organization_id = 6;
         w.serve_products();
       },
       std::string(organization_unavailable)},
      {"organizations unreadable",
       [](CatalogTest& w, config::Settings&) {
         w.service_.script("GET", "/sb07/api/knowledge/getApplicationData",
                           fakes::ScriptedAnswer::json(500, Value::object()));
       },
       "API Tarvik: HTTP 500"},
      {"a product page fails",
       [](CatalogTest& w, config::Settings&) {
         w.service_.script("GET", w.find_path(), fakes::ScriptedAnswer::json(502, Value::object()));
       },
       "API Tarvik: HTTP 502"},
      {"one row on page 201",
       [](CatalogTest& w, config::Settings&) {
         // Good 9 would match the first product, so there is a link that could be saved if the
         // limit did not stop the run.
         fakes::serve_catalog(*w.server_, {good_row(9, "A-1001")});
         w.products.set(numbered(20'001));
       },
       "Автосвязка поддерживает до 20 000 товаров Tarvik в организации"},
      {"an id repeated at a page boundary",
       [](CatalogTest& w, config::Settings&) {
         fakes::serve_catalog(*w.server_, {good_row(9, "A-1001")});
         // The first page ends with 1100 and the second opens with 1100 again before going on with
         // 1101 to 1150. A product seen twice means that the catalog moved between two requests,
         // so its pages do not fit together.
         auto all = numbered(100);
         all.push_back(all.back());
         auto rest = numbered(150);
         all.insert(all.end(), rest.begin() + 100, rest.end());
         w.products.set(std::move(all));
       },
       "Каталог Tarvik изменился при чтении. Повторите автосвязку"},
      {"a first id of 0",
       [](CatalogTest& w, config::Settings&) {
         // Ids have to rise from above 0, so a 0 at the very start breaks the same rule as a
         // repeated id.
         w.products.set({fakes::product(0, 1, 5, "n", "a"), fakes::product(1, 2, 5, "n", "b")});
       },
       "Каталог Tarvik изменился при чтении. Повторите автосвязку"},
      {"19,990 links and 11 new",
       [](CatalogTest& w, config::Settings& s) {
         s.mapping.clear();
         // 19,990 old links and 11 new ones make 20,001, one above the limit. The run must refuse
         // them as a whole and not save the ten that would fit.
         for (std::int32_t g = 1; g <= 19'990; ++g) {
           s.mapping[g] = {500'000u + static_cast<std::uint64_t>(g), 600'000u + static_cast<std::uint64_t>(g), {}};
         }
         std::vector<fakes::CatalogRow> goods;
         for (std::int64_t g = 30'001; g <= 30'011; ++g) goods.push_back(good_row(g, "A-" + std::to_string(g - 29'000)));
         fakes::serve_catalog(*w.server_, goods);
         w.products.set(numbered(11));
       },
       "Превышен лимит в 20 000 связей товаров"},
      {"a new link to a product linked under another SKU",
       [](CatalogTest& w, config::Settings&) {
         // Good 7 would be linked to product 101 under SKU 999 while good 1 holds the same product
         // under 201, and one product may not be linked under two SKUs.
         fakes::serve_catalog(*w.server_, {good_row(1, "C-1"), good_row(7, "X")});
         // Product 101 is linked to good 1 with SKU 201; the service now gives it SKU 999.
         w.products.set({fakes::product(101, 999, 5, "Чай", "X")});
       },
       std::string(links_refused)},
      {"the database unreachable",
       [](CatalogTest& w, config::Settings&) {
         w.serve_products();
         w.server_.reset();
       },
       std::string(ambrova_test::connect_message)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Settings settings = connection();
    // Scripted failures outlast the case that set them; left in place, a 500 or 502 would answer
    // for the cases after it.
    service_.clear_script("GET", find_path());
    service_.clear_script("GET", "/sb07/api/knowledge/getApplicationData");
    // The case without a database destroys the server, so a case placed after it needs a new one.
    // The port is read after that, because a new server may listen on another.
    if (!server_) start();
    settings.sql_port = static_cast<std::uint16_t>(server_->port());
    fakes::serve_catalog(*server_, {good_row(1, "C-1")});
    // The defaults come first so that a case can replace them, and the task comes after so that it
    // gets the changed settings.
    c.arrange(*this, settings);
    worker::Task& t = task_of(settings);
    auto done = worker::auto_link(t, cabinet(), deadline());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(settings_bytes(), saved_bytes);
    // The comparison is with the settings the task was given, which differ from the saved file in
    // some cases.
    EXPECT_EQ(t.settings, settings);
    EXPECT_TRUE(catalog_events().empty());
  }
}

// The counterpart of the refused case with 11 new links: 19,990 and 10 make exactly 20,000, which
// is still allowed. Product 1011 has no good with its code and stays unlinked.
TEST_F(AutoLink, TenNewBesides19990LinksAreAllSaved) {
  config::Settings settings = connection();
  settings.mapping.clear();
  for (std::int32_t g = 1; g <= 19'990; ++g) {
    // Products from 500,001 and SKUs from 600,001 do not meet those of numbered(11), so the limit
    // is the one rule in play.
    settings.mapping[g] = {500'000u + static_cast<std::uint64_t>(g), 600'000u + static_cast<std::uint64_t>(g), {}};
  }
  std::vector<fakes::CatalogRow> goods;
  for (std::int64_t g = 30'001; g <= 30'010; ++g) goods.push_back(good_row(g, "A-" + std::to_string(g - 29'000)));
  fakes::serve_catalog(*server_, goods);
  products.set(numbered(11));
  worker::Task& t = task_of(settings);
  auto done = worker::auto_link(t, cabinet(), deadline());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(t.settings.mapping.size(), 20'000u);
  EXPECT_EQ(settings_file().mapping.size(), 20'000u);
  EXPECT_EQ(t.settings.mapping.at(30'010).product_id, 1010u);
}

// The cycle with the exchange: the step runs before the exchange on its own schedule.
class AutoLinkCycle : public CatalogTest {
 protected:
  // The cycle goes on to the exchange after linking, so the server gets answers for its object and
  // sales anchor statements.
  AutoLinkCycle() {
    server_->on(fakes::object_statement(), [](const auto&) {
      return TdsAnswer::rows({{{"ID", TdsType::Int}}, {{std::int64_t{7}}}});
    });
    server_->on(fakes::sales_anchor_statement(), [](const auto&) {
      return TdsAnswer::rows({{{"Anchor", TdsType::Int}}, {{std::int64_t{1500}}}});
    });
  }
  config::Settings automatic() const {
    config::Settings s = connection();
    s.enabled = true;
    s.auto_link_products = true;
    return s;
  }
  // The first pages requested, one per automatic run.
  std::size_t runs() const {
    // A run may read many pages but asks for page 1 once, so counting those requests counts runs.
    std::size_t n = 0;
    for (const auto& r : service_.requests("GET", find_path())) n += r.query.find("page")->second == "1";
    return n;
  }
};

TEST_F(AutoLinkCycle, RunsAtOnceThenOnlyAfterThePause) {
  serve_products();
  worker::Task& t = task_of(automatic());
  // The pause is 1800 seconds and starts at the latest run: 1799 is too early, one second more
  // starts the second run, and the third needs another 1000 + 800. The clock is the test's own, so
  // nothing waits.
  const struct {
    worker::Duration advance;
    std::size_t runs;
  } steps[] = {{0s, 1}, {1799s, 1}, {1s, 2}, {1000s, 2}, {800s, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(clock_now - t.next_auto_link).count());
    clock_now += step.advance;
    worker::cycle(t, {.run_exchange = true});
    EXPECT_EQ(runs(), step.runs);
  }
  // Without an exchange, or switched off, it never runs.
  clock_now += 3600s;
  // The pause is long over, so it is the missing exchange that holds the step back here, and the
  // switch in the call after.
  worker::cycle(t, {});
  EXPECT_EQ(runs(), 3u);
  t.settings.auto_link_products = false;
  worker::cycle(t, {.run_exchange = true});
  EXPECT_EQ(runs(), 3u);
}

TEST_F(AutoLinkCycle, AFailureIsJournalledAndSentAndTheExchangeGoesOn) {
  const struct {
    const char* name;
    fakes::ScriptedAnswer answer;
    std::string message;
  } cases[] = {
      {"page fails", fakes::ScriptedAnswer::json(500, Value::object()), "API Tarvik: HTTP 500"},
      {"the limit", fakes::ScriptedAnswer{.hang = true}, "Автосвязка превысила лимит времени"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal is emptied for each case, so the line numbers checked below count from this
    // cycle's start.
    std::filesystem::remove_all(data_dir() / "diagnostics");
    service_.script("GET", find_path(), c.answer);
    worker::Timing timing;
    // The hanging answer is ended by this limit, which is shortened to keep the test quick.
    timing.auto_link_limit = 1s;
    worker::Task& t = task_of(automatic(), timing);
    worker::cycle(t, {.run_exchange = true});
    // Then the exchange's own end (and a publication, when the links were not sent before).
    auto lines = journal();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "exchange-started");
    EXPECT_EQ(lines[1], "auto-link-failed");
    // Either ending will do: what counts is that the failed linking did not keep the exchange from
    // reaching its end.
    EXPECT_TRUE(lines[2] == "exchange-completed" || lines[2] == "exchange-failed") << lines[2];
    std::vector<std::size_t> order;
    std::string status;
    // The events are taken out of the channel once, keeping their kinds in order of arrival and
    // the text of the last Status.
    for (auto& e : channel.receiver.take_all()) {
      order.push_back(e.index());
      if (auto* catalog = std::get_if<desktop::event::Catalog>(&e)) {
        if (auto* s = std::get_if<Status>(&catalog->event)) status = s->message;
      }
    }
    EXPECT_EQ(status, c.message);
    // A kind that did not arrive gets the position past the end. The three comparisons below
    // therefore prove both order and presence: started before catalog, catalog before finished,
    // and finished within the list.
    auto at = [&order](std::size_t kind) { return std::find(order.begin(), order.end(), kind) - order.begin(); };
    EXPECT_LT(at(kind<desktop::event::ExchangeStarted>), at(kind<desktop::event::Catalog>));
    EXPECT_LT(at(kind<desktop::event::Catalog>), at(kind<desktop::event::ExchangeFinished>));
    EXPECT_LT(at(kind<desktop::event::ExchangeFinished>), static_cast<std::ptrdiff_t>(order.size()));
  }
}

// A failed save of the new links: the line names the file and the system's
// reason, as every failed save's line does.
TEST_F(AutoLinkCycle, ASaveThatFailsNamesItsFileInTheJournal) {
  // Good 4 has a new match, so there is something to save; without one the file would not be
  // touched.
  fakes::serve_catalog(*server_, {good_row(1, "C-1"), good_row(4, "c-4")});
  serve_products({fakes::product(104, 204, 5, "Мёд", "C-4")});
  worker::Task& t = task_of(automatic());
  // A folder in the file's place: the rename over it fails.
  const auto path = config::settings_path(data_dir());
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  worker::cycle(t, {.run_exchange = true});
  const auto text = testing_support::read_file(data_dir() / "diagnostics" / "42" / "exchange-0.log");
  std::istringstream lines(text);
  std::optional<Value> failed;
  // The log holds one JSON record per line; the one for the failed linking is picked by its event
  // name, wherever it stands.
  for (std::string line; std::getline(lines, line);) {
    Value parsed = Value::parse(line);
    if (parsed.at("event") == "auto-link-failed") failed = std::move(parsed);
  }
  ASSERT_TRUE(failed) << text;
  // The whole record is compared, so an extra field fails too. httpStatus is null because no HTTP
  // answer was involved; the system's own error text tells why the save failed.
  EXPECT_EQ(failed->at("details"), Value::parse(R"({"file":"settings.json","httpStatus":null,)"
                                                R"("reason":"exchange","systemError":"Is a directory"})"));
}

}  // namespace
