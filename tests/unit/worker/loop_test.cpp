// The worker's loop: the minute grid, the wait over both sources, the
// command queue and the end of the task, against the fake service.

#include "running_worker.hpp"

namespace {

using namespace worker_tests;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// take(now) moves the due time to the first grid point strictly after now, so missed points are
// skipped rather than repeated: 150 s gives 180 s, 180 s itself gives 240 s, and 601 s gives 660
// s. The cases run in sequence on one timer.
TEST(MinuteTimer, StaysOnTheGridCountedFromTheStart) {
  const Clock::time_point start{std::chrono::seconds(1000)};
  worker::MinuteTimer timer(start, 60s);
  // The start itself is a grid point, so the first tick is due without waiting a period.
  EXPECT_TRUE(timer.ready(start));
  const std::vector<std::pair<Clock::duration, Clock::duration>> cases = {
      {0s, 60s}, {60s, 120s}, {150s, 180s}, {179s, 180s}, {180s, 240s}, {601s, 660s}};
  for (const auto& [taken, next] : cases) {
    timer.take(start + taken);
    EXPECT_EQ(timer.due(), start + next) << ms(taken).count();
    EXPECT_FALSE(timer.ready(start + taken));
  }
}

// With both sources ready the coin decides, so neither can starve the other. Over 64 rounds a fair
// coin leaves one side out with a chance of 2 in 2^64, which makes the two checks for more than
// zero dependable.
TEST(SelectNext, TakesBothOrdersWhenBothAreReady) {
  auto channel = worker::command_channel();
  const worker::Coin coin = worker::system_coin();
  int ticks = 0;
  int commands = 0;
  for (int i = 0; i < 64; ++i) {
    // Due one second ago with a period of an hour: ready now, and not again within the round once
    // it is taken.
    worker::MinuteTimer timer(Clock::now() - 1s, 1h);
    ASSERT_TRUE(channel.sender.try_send(worker::command::RunExchange{}));
    auto first = worker::select_next(channel.receiver, timer, true, coin, {});
    ticks += std::holds_alternative<worker::Tick>(first);
    commands += std::holds_alternative<worker::Command>(first);
    // The other source is still ready: nothing is lost.
    const bool took_command = std::holds_alternative<worker::Command>(first);
    // Ticks stay on only if the command came first. Then this call must return the tick; otherwise
    // the timer is left out and it must return the command. Either way the queue is empty for the
    // next round.
    auto second = worker::select_next(channel.receiver, timer, took_command, coin, {});
    EXPECT_EQ(std::holds_alternative<worker::Tick>(second), took_command);
  }
  EXPECT_GT(ticks, 0);
  EXPECT_GT(commands, 0);
  EXPECT_EQ(ticks + commands, 64);
}

// The timer is already due, yet the wait has to last until the command arrives 100 ms later. The
// bound below is 90 ms because the thread starts before the clock is read.
TEST(SelectNext, LeavesTheTimerOutWhenTicksAreOff) {
  auto channel = worker::command_channel();
  worker::MinuteTimer timer(Clock::now() - 1s, 1h);
  // Declared after the channel it captures by reference, so its destructor joins the thread while
  // the channel still exists.
  std::jthread later([&channel] {
    std::this_thread::sleep_for(100ms);
    channel.sender.try_send(worker::command::RetrySession{});
  });
  const auto before = Clock::now();
  auto next = worker::select_next(channel.receiver, timer, false, [] { return false; }, {});
  EXPECT_TRUE(std::holds_alternative<worker::Command>(next));
  EXPECT_GE(Clock::now() - before, 90ms);
  // Leaving the timer out must not use up its tick: it is still due afterwards.
  EXPECT_TRUE(timer.ready(Clock::now()));
}

TEST(SelectNext, ReturnsAtOnceOnStop) {
  auto channel = worker::command_channel();
  // No command is queued, the sender is alive and the tick is an hour away, so the stop request is
  // what ends the wait. It is reported as QueueEnd, the same value that a closed queue gives.
  worker::MinuteTimer timer(Clock::now() + 1h, 1h);
  std::stop_source stop;
  std::jthread later([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto next = worker::select_next(channel.receiver, timer, true, {}, stop.get_token());
  EXPECT_TRUE(std::holds_alternative<worker::QueueEnd>(next));
}

// The queue holds four commands. try_send refuses a fifth instead of waiting for room, and
// dropping the sender closes the queue without losing what is in it: QueueEnd comes only after the
// four.
TEST(CommandQueue, RefusesAFifthCommandAndEndsAfterTheQueuedOnes) {
  auto channel = worker::command_channel();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(channel.sender.try_send(worker::command::SignOut{}));
  EXPECT_FALSE(channel.sender.try_send(worker::command::RunExchange{}));
  { worker::CommandSender gone = std::move(channel.sender); }
  worker::MinuteTimer timer(Clock::now() + 1h, 1h);
  for (int i = 0; i < 4; ++i) {
    auto next = worker::select_next(channel.receiver, timer, true, {}, {});
    ASSERT_TRUE(std::holds_alternative<worker::Command>(next));
    EXPECT_TRUE(std::holds_alternative<worker::command::SignOut>(std::get<worker::Command>(next)));
  }
  EXPECT_TRUE(std::holds_alternative<worker::QueueEnd>(
      worker::select_next(channel.receiver, timer, true, {}, {})));
}

class Loop : public WorkerFixture {
 protected:
  Value user_answer() const {
    return {{"userId", 7},
            {"client", {{"clientId", 42}, {"host", {{"name", fake.account.host_name}}}}}};
  }
  std::vector<desktop::UiEvent> seen;
};

// The first check lasts from about 0 to 2500 ms, so the grid points at 1000 and 2000 ms pass while
// the worker is busy. They merge into a single catch-up tick at about 2500 ms.
TEST_F(Loop, FirstTickAtOnceOneCatchUpThenTheGrid) {
  // Periods long enough that a loaded machine (sanitizers, parallel tests)
  // cannot blur the grid of the start with a grid counted from the catch-up.
  worker::Timing timing;
  timing.period = 1000ms;
  ScriptedAnswer slow = ScriptedAnswer::json(200, user_answer());
  slow.delay = 2500ms;  // two and a half periods
  fake.script("GET", "/auth/user", {slow, ScriptedAnswer::json(200, user_answer())});
  const auto start = Clock::now();
  RunningWorker worker(services(timing), connected_settings(), channel.notifier);
  ASSERT_TRUE(RunningWorker::wait_until(
      [this] { return fake.requests("GET", "/auth/user").size() >= 4; }, 20s));
  ASSERT_TRUE(worker.close_and_wait());
  auto calls = fake.requests("GET", "/auth/user");
  EXPECT_LT(ms(calls[0].at - start).count(), 400);
  // The tick that came due during the slow check fires once, at once.
  EXPECT_GE(ms(calls[1].at - calls[0].at).count(), 2500);
  // The bound lies below 3000 ms, so the catch-up cannot be mistaken for the next tick on the
  // grid.
  EXPECT_LT(ms(calls[1].at - start).count(), 2900);
  // Then the grid of the start: 3000 ms and 4000 ms, not a period after the catch-up.
  EXPECT_NEAR(ms(calls[2].at - start).count(), 3000, 300);
  // Counted from the catch-up, these ticks would fall near 3500 and 4500 ms, outside the margin of
  // 300 ms.
  EXPECT_NEAR(ms(calls[3].at - start).count(), 4000, 300);
  EXPECT_EQ(journal().front(), "connector-started");
}

TEST_F(Loop, NoTicksWhileSignedOutButRunExchangeStillAnswers) {
  std::ignore = store.remove(config::secret_service, auth::session_account);
  worker::Timing timing;
  timing.period = 100ms;
  RunningWorker worker(services(timing), connected_settings(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::Session>(channel.receiver, seen));
  std::this_thread::sleep_for(600ms);
  for (auto& e : events()) seen.push_back(std::move(e));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<desktop::event::Session>(seen[0]).state, auth::SessionState(auth::SignedOut{}));

  ASSERT_TRUE(worker.send(worker::command::RunExchange{}));
  ASSERT_TRUE(collect_until<desktop::event::ExchangeFinished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<desktop::event::ExchangeFinished>(seen[1]).summary,
            common::Result<exchange::Summary>(common::fail("Войдите в кабинет Tarvik")));
  EXPECT_EQ(journal(), (std::vector<std::string>{"connector-started", "exchange-unavailable"}));
  // The refusal is decided locally: no request goes out, not even for RunExchange.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Loop, FourCommandsWaitWhileBusyAndAreHandledInOrder) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, user_answer());
  slow.delay = 800ms;
  fake.script("GET", "/auth/user", {slow, ScriptedAnswer::json(200, user_answer())});
  RunningWorker worker(services(), connected_settings(), channel.notifier);
  // The worker must already be inside the slow request. Before that it could still take a command
  // off the queue and make room for a fifth.
  ASSERT_TRUE(RunningWorker::wait_until([this] { return !fake.requests().empty(); }));
  config::Settings foreign = connected_settings();
  // The signed-in client is 42, so these settings are answered with an error instead of being
  // saved.
  foreign.cabinet_id = 43;
  EXPECT_TRUE(worker.send(worker::command::SaveSettings{common::Secret::from("pw"), foreign}));
  EXPECT_TRUE(worker.send(worker::command::CheckDatabase{{}, connected_settings()}));
  // The key does not match the current connection, so the action is answered with a status message
  // rather than carried out.
  EXPECT_TRUE(worker.send(worker::command::CatalogAction{"another key", products::action::Load{}}));
  EXPECT_TRUE(worker.send(worker::command::SignOut{}));
  EXPECT_FALSE(worker.send(worker::command::RunExchange{}));
  // Closed with four waiting: all four are still handled.
  ASSERT_TRUE(worker.close_and_wait());
  for (auto& e : events()) seen.push_back(std::move(e));
  std::vector<std::size_t> answers;
  // Events of the session cycle are skipped. ExchangeFinished stays in the filter though none is
  // expected, since it would show that the refused RunExchange had run after all.
  for (std::size_t k : kinds(seen)) {
    if (k == kind<desktop::event::SettingsSaved> || k == kind<desktop::event::DatabaseChecked> ||
        k == kind<desktop::event::Catalog> || k == kind<desktop::event::SignedOut> ||
        k == kind<desktop::event::ExchangeFinished>) {
      answers.push_back(k);
    }
  }
  EXPECT_EQ(answers, (std::vector<std::size_t>{
                         kind<desktop::event::SettingsSaved>, kind<desktop::event::DatabaseChecked>,
                         kind<desktop::event::Catalog>, kind<desktop::event::SignedOut>}));
  const auto* catalog = all_of<desktop::event::Catalog>(seen).at(0);
  EXPECT_EQ(std::get<products::catalog_event::Status>(catalog->event).message,
            "Подключение изменилось. Обновите список товаров");
  EXPECT_EQ(std::get<desktop::event::SettingsSaved>(
                *std::find_if(seen.begin(), seen.end(),
                              [](const auto& e) { return e.index() == kind<desktop::event::SettingsSaved>; }))
                .result.error()
                .message,
            "Кабинет изменился. Откройте настройки заново");
  auto lines = journal();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "catalog-action-failed"), lines.end());
}

TEST_F(Loop, DroppingTheSenderWhileIdleEndsTheTaskWithoutEvents) {
  RunningWorker worker(services(), connected_settings(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait(2s));
  EXPECT_TRUE(events().empty());
}

TEST_F(Loop, SignInRunsTheSessionCycleAndTicksResume) {
  std::ignore = store.remove(config::secret_service, auth::session_account);
  worker::Timing timing;
  timing.period = 200ms;
  RunningWorker worker(services(timing), connected_settings(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::Session>(channel.receiver, seen));
  ASSERT_TRUE(worker.send(worker::command::SignIn{"seller@example.ru",
                                                  common::Secret::from("correct horse"), {}}));
  // Three publications are awaited: the cycle started by the sign-in gives the first, and the
  // others show that ticks are running again.
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen, 3));
  ASSERT_TRUE(worker.close_and_wait());
  const auto all = kinds(seen);
  ASSERT_GE(all.size(), 6u);
  // Later ticks add a number of events that depends on timing, so just the first six are compared.
  const std::vector<std::size_t> first_cycle(all.begin(), all.begin() + 6);
  EXPECT_EQ(first_cycle, (std::vector<std::size_t>{
                             kind<desktop::event::Session>, kind<desktop::event::SignIn>,
                             kind<desktop::event::Session>, kind<desktop::event::History>,
                             kind<desktop::event::CabinetData>, kind<desktop::event::LinksPublished>}));
  EXPECT_TRUE(all_of<desktop::event::ExchangeStarted>(seen).empty());
}

// Neither 0 nor 43 matches client 42, so the exchange is refused before it starts. The refusal
// repeats on a later tick, hence the wait for two of them, and it leaves no line in either journal
// and no PUT at the service.
TEST_F(Loop, SettingsOfAnotherCabinetRunNoExchangeAndPublishNothing) {
  worker::Timing timing;
  timing.period = 200ms;
  for (std::uint64_t cabinet_id : {std::uint64_t{0}, std::uint64_t{43}}) {
    config::Settings settings = connected_settings();
    settings.enabled = true;
    settings.cabinet_id = cabinet_id;
    std::vector<desktop::UiEvent> got;
    {
      RunningWorker worker(services(timing), settings, channel.notifier);
      ASSERT_TRUE(collect_until<desktop::event::ExchangeFinished>(channel.receiver, got, 2));
      ASSERT_TRUE(worker.close_and_wait());
    }
    for (auto& e : events()) got.push_back(std::move(e));
    for (const auto* finished : all_of<desktop::event::ExchangeFinished>(got)) {
      EXPECT_EQ(finished->summary, common::Result<exchange::Summary>(common::fail(
                                       "Выберите организацию и склад и сохраните настройки обмена")))
          << cabinet_id;
    }
    EXPECT_TRUE(all_of<desktop::event::ExchangeStarted>(got).empty()) << cabinet_id;
    EXPECT_TRUE(all_of<desktop::event::LinksPublished>(got).empty()) << cabinet_id;
    EXPECT_TRUE(journal(42).empty()) << cabinet_id;
    EXPECT_EQ(journal(cabinet_id), std::vector<std::string>{"connector-started"}) << cabinet_id;
  }
  const auto requests = fake.requests();
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r.method == "PUT"; }));
}

TEST_F(Loop, EventsAfterTheWindowIsGoneAreDropped) {
  auto window = desktop::ui_channel([this] { repaints.add(); });
  { desktop::UiReceiver gone = std::move(window.receiver); }
  RunningWorker worker(services(), connected_settings(), window.notifier);
  ASSERT_TRUE(worker.send(worker::command::RetrySession{}));
  ASSERT_TRUE(worker.send(worker::command::CheckDatabase{common::Secret::from("pw"), {}}));
  // The repaint callback still runs with the receiver gone, so its count serves as the sign that
  // the worker is getting through its commands.
  ASSERT_TRUE(RunningWorker::wait_until([this] { return repaints.times().size() >= 6; }));
  ASSERT_TRUE(worker.close_and_wait());
  // One check belongs to the start and one to RetrySession.
  EXPECT_GE(fake.requests("GET", "/auth/user").size(), 2u);
}

}  // namespace
