// The worker's exchange cycle end to end: the fake service, the fake SQL
// Server and the real exchange run, with the worker's limits scaled down.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exchange/state.hpp"
#include "fakes/sales_tables.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "running_worker.hpp"
#include "support/exchange_fixture.hpp"

namespace {

using namespace worker_tests;
using namespace std::chrono_literals;
using fakes::TdsAnswer;
using fakes::TdsType;

// Gives the tests a stored session and a database that answers the exchange's first questions, so
// that a worker can go through a whole cycle without signing in.
class Cycle : public exchange_test::ExchangeTest {
 protected:
  Cycle() {
    // The expiry times are counted from unix_now, and the clock in services() always returns
    // unix_now, so the tokens do not run out however long a test takes.
    keychain_.put(config::secret_service, auth::session_account,
                  Value{{"access", "access-1"}, {"refresh", "refresh-1"},
                        {"access_until", unix_now + 3600}, {"refresh_until", unix_now + 86400}}
                      .dump());
    // The handlers ignore their argument and give the same rows each time: one object with ID 7
    // and a sales anchor of 1500.
    server_->on(fakes::object_statement(), [](const auto&) {
      return TdsAnswer::rows({{{"ID", TdsType::Int}}, {{std::int64_t{7}}}});
    });
    server_->on(fakes::sales_anchor_statement(), [](const auto&) {
      return TdsAnswer::rows({{{"Anchor", TdsType::Int}}, {{std::int64_t{1500}}}});
    });
  }

  // The timing is a parameter so that a test can shorten a limit; the other services stay the
  // same.
  worker::Services services(worker::Timing timing = {}) {
    return worker::Services{auth::SessionServices{service_.client(), keychain_, data_dir(),
                                                  [] { return unix_now; }},
                            helpers_, timing, {}};
  }

  // The journal holds one JSON object per line, and parsing throws on a line that is cut short.
  // The tests therefore read it after close_and_wait(), when the worker no longer writes.
  std::vector<std::string> journal() const {
    const auto path = data_dir() / "diagnostics" / "42" / "exchange-0.log";
    std::vector<std::string> out;
    std::istringstream lines(testing_support::read_file(path));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(Value::parse(line).at("event").get<std::string>());
    }
    return out;
  }

  std::string app_data_path() const { return "/sb07/api/knowledge/getApplicationData"; }

  std::vector<desktop::UiEvent> seen;
  desktop::UiChannel channel = desktop::ui_channel({});
};

TEST_F(Cycle, OneEnabledCycleReportsInOrderAndJournals) {
  config::Settings settings = connection();
  settings.enabled = true;
  RunningWorker worker(services(), settings, channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait());
  using namespace desktop::event;
  // The restore gives Session, History and CabinetData; the exchange and the publication follow.
  // The second History comes before ExchangeFinished, which puts the summary at index 5 and the
  // publication at index 6.
  EXPECT_EQ(kinds(seen), (std::vector<std::size_t>{kind<Session>, kind<History>, kind<CabinetData>,
                                                    kind<ExchangeStarted>, kind<History>,
                                                    kind<ExchangeFinished>, kind<LinksPublished>}));
  const auto& finished = std::get<ExchangeFinished>(seen[5]).summary;
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_TRUE(std::get<LinksPublished>(seen[6]).result);
  EXPECT_EQ(journal(), (std::vector<std::string>{"connector-started", "exchange-started",
                                                 "exchange-completed", "links-published"}));
  EXPECT_EQ(service_.requests("PUT", "/sb07/api/connector-links/5/" + settings.catalog_key()).size(),
            1u);
}

// Opens the FIFO for writing when dropped, which frees a reader stuck in its
// open, so that a failing test still ends.
class FifoRelease {
 public:
  explicit FifoRelease(std::filesystem::path path) : path_(std::move(path)) {}
  ~FifoRelease() {
    // O_NONBLOCK keeps the destructor itself from hanging: without a reader the open fails at once
    // with ENXIO. With a reader waiting, the open succeeds and wakes it, and the close then gives
    // it an end of file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::filesystem::path path_;
};

// Opening a FIFO for reading normally blocks until somebody opens it for writing, which would hold
// the worker and its shutdown. The worker has to report such a file as unreadable instead.
TEST_F(Cycle, AFifoInPlaceOfALocalFileIsRefusedAndQuitEnds) {
  config::Settings settings = connection();
  settings.enabled = true;
  const struct {
    const char* name;
    std::filesystem::path file;
  } cases[] = {
      {"state", exchange::state_path(data_dir(), settings)},
      {"published links", data_dir() / ("published-links-" + settings.catalog_key() + ".json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo fails when the path exists, so whatever is there is removed first.
    std::filesystem::remove(c.file);
    ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    std::vector<desktop::UiEvent> events;
    // A channel of its own keeps late events of one case out of the next.
    desktop::UiChannel ui = desktop::ui_channel({});
    {
      RunningWorker worker(services(), settings, ui.notifier);
      // Declared after the worker and so destroyed before it: when an assertion leaves this block
      // early, a stuck reader is freed before the worker is torn down.
      const FifoRelease release(c.file);
      ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(ui.receiver, events));
      const auto finished = all_of<desktop::event::ExchangeFinished>(events);
      ASSERT_EQ(finished.size(), 1u);
      const auto published = all_of<desktop::event::LinksPublished>(events);
      // Chooses which result has to fail, and relies on the state file's name beginning with
      // "state". Both events are required in either case, so an unreadable state does not keep the
      // publication from being tried.
      const bool state = c.file.filename().string().starts_with("state");
      const auto& summary = finished[0]->summary;
      const auto& result = published[0]->result;
      ASSERT_FALSE(state ? summary.has_value() : result.has_value());
      EXPECT_EQ(state ? summary.error().message : result.error().message,
                "Не удалось прочитать локальный файл");
      // The short wait is part of the test: a worker still stuck on the FIFO would not end within
      // two seconds.
      EXPECT_TRUE(worker.close_and_wait(std::chrono::seconds(2)));
    }
    // The FIFO must be gone before the next case; a leftover one in place of the state would make
    // that exchange fail as well.
    std::filesystem::remove(c.file);
  }
}

// The limit is cut to one second so that the hanging read is given up quickly. The run then counts
// as failed, but the cycle goes on to publish the links.
TEST_F(Cycle, TheExchangeLimitAbandonsTheRunAndStillPublishes) {
  worker::Timing timing;
  timing.exchange_limit = 1s;
  config::Settings settings = connection();
  settings.enabled = true;
  // The restore reads the cabinet data; the exchange's own read never answers.
  service_.script("GET", app_data_path(),
                  {ScriptedAnswer::json(200, service_.application_data), ScriptedAnswer{.hang = true}});
  RunningWorker worker(services(timing), settings, channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait());
  const auto* finished = all_of<desktop::event::ExchangeFinished>(seen).at(0);
  ASSERT_FALSE(finished->summary);
  EXPECT_EQ(finished->summary.error().message, "Цикл обмена превысил лимит времени");
  auto lines = journal();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "exchange-failed"), lines.end());
  // After the read that hung, only the link publication reached the service.
  auto requests = service_.requests();
  // Searches from the end, because the restore read the same path earlier and answered; the last
  // such request is the one that hung.
  auto hung = std::find_if(requests.rbegin(), requests.rend(),
                           [this](const auto& r) { return r.path == app_data_path(); });
  ASSERT_NE(hung, requests.rend());
  std::vector<std::string> after;
  // The base() of a reverse iterator points one past its element in forward order. If the log is
  // restore read, hung read, PUT, then hung stands on the second entry and base() on the third, so
  // the loop starts right after the hung read.
  for (auto it = hung.base(); it != requests.end(); ++it) after.push_back(it->method + " " + it->path);
  EXPECT_EQ(after, std::vector<std::string>{"PUT /sb07/api/connector-links/5/" + settings.catalog_key()});
  // The gap from the hung read to the last request shows that the publication waited for the limit
  // to pass.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(requests.back().at - hung->at).count(),
            1000);
}

// The worker starts with the exchange off, and the save switches it on. Clearing the events after
// start-up makes the save's answer the first one, at index 0, with the exchange summary at index
// 4.
TEST_F(Cycle, ASaveWithExchangeEnabledRunsAnExchangeAtOnce) {
  RunningWorker worker(services(), connection(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  seen.clear();
  config::Settings enabled = connection();
  enabled.enabled = true;
  ASSERT_TRUE(worker.send(worker::command::SaveSettings{{}, enabled}));
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait());
  using namespace desktop::event;
  EXPECT_EQ(kinds(seen), (std::vector<std::size_t>{kind<SettingsSaved>, kind<History>,
                                                    kind<ExchangeStarted>, kind<History>,
                                                    kind<ExchangeFinished>, kind<LinksPublished>}));
  EXPECT_TRUE(std::get<SettingsSaved>(seen[0]).result);
  EXPECT_TRUE(std::get<ExchangeFinished>(seen[4]).summary);
}

// Ticks in a row, with what the worker keeps between them: each tick sends
// only what changed since, saves after an accepted upload, and shows the
// history of the state file as the tick left it.
TEST_F(Cycle, SteadyTicksSendOnlyWhatChanged) {
  fakes::StockTables tables(*server_);
  fakes::StockStore stock(service_);
  // Puts goods 1, 2 and 3 into object 7 with 4, `second` and 1 pieces, so a step can change the
  // quantity of good 2 alone.
  const auto set_store = [&](double second) {
    tables.edit([&](fakes::StockTables::Data& d) {
      d.objects[7] = {"1", false};
      d.store = {{7, 1, 4.0}, {7, 2, second}, {7, 3, 1.0}};
    });
  };
  config::Settings settings = connection();
  settings.enabled = true;
  settings.export_sales = false;
  settings.export_stock = true;
  // The task runs in the test's own thread without a RunningWorker, so there are no start-up
  // events, and a step may edit task.settings between ticks. The local settings stay as they were
  // and still give the right key and state path.
  worker::Task task(services(), settings, channel.notifier, {});
  const std::string links = "/sb07/api/connector-links/5/" + settings.catalog_key();
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t stock_requests;  // in all, after the tick
    std::size_t link_requests;
    std::uint64_t products;  // of the last stock update shown
  };
  // Good 2 going from 2 to 5 sends one product. Moving good 3 to SKU 204 sends one product, since
  // nothing was delivered for that SKU yet, and one link publication. Removing the state file
  // forgets all deliveries, so three products go again, but the links are not published anew. An
  // idle tick adds no request and still shows the last update.
  const std::vector<Step> steps = {
      {"first", [&] { set_store(2.0); }, 1, 1, 3},
      {"nothing changed", [] {}, 1, 1, 3},
      {"a quantity", [&] { set_store(5.0); }, 2, 1, 1},
      {"nothing changed after a save", [] {}, 2, 1, 1},
      {"a link", [&] { task.settings.mapping[3].sku_id = 204; }, 3, 2, 1},
      {"nothing changed after a new link", [] {}, 3, 2, 1},
      {"the state file removed",
       [&] { std::filesystem::remove(exchange::state_path(data_dir(), settings)); }, 4, 2, 3},
      {"nothing changed at the end", [] {}, 4, 2, 3},
  };
  for (const auto& step : steps) {
    step.change();
    worker::cycle(task, {.run_exchange = true});
    const auto events = channel.receiver.take_all();
    // An idle tick must also report one finished exchange with a successful summary.
    const auto finished = all_of<desktop::event::ExchangeFinished>(events);
    ASSERT_EQ(finished.size(), 1u) << step.name;
    ASSERT_TRUE(finished[0]->summary) << step.name << ": " << finished[0]->summary.error().message;
    EXPECT_EQ(stock.bodies().size(), step.stock_requests) << step.name;
    EXPECT_EQ(service_.requests("PUT", links).size(), step.link_requests) << step.name;
    const auto histories = all_of<desktop::event::History>(events);
    ASSERT_FALSE(histories.empty()) << step.name;
    // A tick can send the history more than once, and the last one shows the state after the
    // exchange.
    const auto& update = histories.back()->history.last_stock_update;
    ASSERT_TRUE(update) << step.name;
    EXPECT_EQ(update->products, step.products) << step.name;
  }
  // SKU 204 ends with the single piece of good 3, which shows that the stock followed the changed
  // link.
  EXPECT_EQ(stock.stock("9", 204), 1);
}

}  // namespace
