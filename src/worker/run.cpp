// The worker task: its loop over ticks and commands, the dispatch, the
// session-and-exchange cycle and the catalog-action frame.

#include "worker/worker.hpp"

namespace worker {

namespace {

#if defined(__APPLE__)
constexpr std::string_view platform_name = "macos";
#else
constexpr std::string_view platform_name = "linux";
#endif

// Sent as the failure of an ExchangeFinished event when the session's cabinet and the one in the
// settings differ.
constexpr std::string_view other_cabinet = "Выберите организацию и склад и сохраните настройки обмена";
constexpr std::string_view catalog_changed = "Подключение изменилось. Обновите список товаров";
// This text and the next one replace a step's own error once that step's deadline has passed.
constexpr std::string_view catalog_too_long = "Операция с каталогом превысила лимит времени";
constexpr std::string_view auto_link_too_long = "Автосвязка превысила лимит времени";

// The using-declaration brings the call operators of all the lambdas into one overload set, so
// std::visit picks the handler by the type of the alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Tells select_next whether to wait for ticks at all. The initial state counts as on, so the first
// tick after the start can restore the session, and a failed restore is tried again on later
// ticks. When signed out, or with an unreadable keychain, only commands wake the worker.
bool ticks_on(const ReportedSession& reported) {
  return !std::holds_alternative<auth::SignedOut>(reported.state) &&
         !std::holds_alternative<auth::KeychainUnreadable>(reported.state);
}

common::Result<auth::Cabinet> restore(Task& task, bool reload) {
  return restore_session(task.services.session, task.reported, task.settings, task.notifier, reload,
                         task.unbounded());
}

void record_completed(const diagnostics::Journal& journal, const exchange::Summary& summary) {
  journal.record("exchange-completed", common::json::Value{{"sales", summary.sales},
                                                           {"stock", summary.stock},
                                                           {"documents", summary.documents},
                                                           {"pending", summary.pending},
                                                           {"limited", summary.carried_over},
                                                           {"paused", summary.paused.has_value()}});
}

// Automatic linking before the exchange, at most once a pause; a failure is
// reported and the exchange goes on.
void auto_link_step(Task& task, const auth::Cabinet& cabinet, const diagnostics::Journal& journal) {
  // The constructor sets next_auto_link to the current time, and a save that switches the catalog
  // does so too, so in both cases the next exchange may link at once.
  if (!task.settings.auto_link_products || task.now() < task.next_auto_link) return;
  // The pause counts from the start of the attempt and is set before the outcome is known, so a
  // failure waits just as long as a success. With the default timing, an attempt started at 0 s
  // blocks the next one until 1800 s, even if it ran for 120 s.
  task.next_auto_link = task.now() + task.services.timing.auto_link_pause;
  // Kept in a variable because its expiry is asked about again after the call, to choose between
  // the time limit text and the linking's own error.
  const common::Deadline deadline = task.within(task.services.timing.auto_link_limit);
  auto done = auto_link(task, cabinet, deadline);
  // After a stop the failure may be no more than the interruption, so it is not reported.
  if (done || task.stop.stop_requested()) return;
  // The linking's own error keeps the file a failed save names, for the journal.
  const common::Error error =
      deadline.expired() ? common::Error{std::string(auto_link_too_long), 0, {}, {}} : done.error();
  const std::string& message = error.message;
  journal.failure("auto-link-failed", error);
  task.notifier.send(desktop::event::Catalog{products::catalog_event::Status{message}});
}

// The exchange itself within the cycle, reported to the journal and the window.
void exchange_step(Task& task, const auth::Cabinet& cabinet, const diagnostics::Journal& journal) {
  // The session may belong to a different cabinet than the settings were saved for. The window
  // then gets a finished event with no started event before it, and nothing is exchanged.
  if (task.settings.cabinet_id != cabinet.number()) {
    task.notifier.send(desktop::event::ExchangeFinished{common::fail(std::string(other_cabinet))});
    return;
  }
  task.notifier.send(desktop::event::ExchangeStarted{});
  journal.record("exchange-started",
                 common::json::Value{{"source", "ambrova"},
                                     {"orders", task.settings.export_sales},
                                     {"stock", task.settings.export_stock},
                                     {"reserve", task.settings.import_marketplace}});
  auto_link_step(task, cabinet, journal);
  // On a stop the function leaves without a finished event, here and after the exchange itself.
  if (task.stop.stop_requested()) return;
  // The limit is kept in steady clock units and needs an explicit cast to the coarser
  // milliseconds: the default 720 s becomes 720000.
  auto summary = exchange::run_with_limit(
      cabinet, task.settings, task.data_dir(), task.keychain(), task.services.sql_helpers,
      task.states, task.stop,
      std::chrono::duration_cast<std::chrono::milliseconds>(task.services.timing.exchange_limit));
  if (task.stop.stop_requested()) return;
  if (summary) {
    record_completed(journal, *summary);
  } else {
    journal.failure("exchange-failed", summary.error());
  }
  // The history goes out after a failed exchange as well, and ahead of the finished event.
  send_history(task.notifier, task.data_dir(), task.settings, task.states);
  // Moves the summary away, so the journal lines above have to be written first.
  task.notifier.send(desktop::event::ExchangeFinished{std::move(summary)});
}

// Decides whether the links are published after a catalog action. Switching automatic linking on
// counts, switching it off does not, and neither does a search.
bool may_change_links(const products::CatalogAction& action) {
  if (const auto* automatic = std::get_if<products::action::SetAutoLink>(&action)) {
    return automatic->on;
  }
  return std::holds_alternative<products::action::Link>(action) ||
         std::holds_alternative<products::action::Unlink>(action);
}

// The catalog action between the session check and the link publication.
common::Status catalog_steps(Task& task, const command::CatalogAction& command,
                             const diagnostics::Journal& journal) {
  auto cabinet = restore(task, false);
  if (!cabinet) return std::unexpected(cabinet.error());
  // A command can wait in the queue while a save changes the catalog. Its key then no longer
  // equals that of the current settings, and the action is refused instead of being applied to
  // another catalog.
  if (cabinet->number() != task.settings.cabinet_id ||
      task.settings.catalog_key() != command.catalog_key) {
    return common::fail(std::string(catalog_changed));
  }
  const common::Deadline deadline = task.within(task.services.timing.catalog_limit);
  auto done = catalog_action(task, *cabinet, command.action, deadline);
  // Only a failed action gets the time limit text; one that succeeded just as its deadline passed
  // still counts as done.
  if (!done && !task.stop.stop_requested() && deadline.expired()) {
    return common::fail(std::string(catalog_too_long));
  }
  if (!done) return done;
  if (may_change_links(command.action)) {
    // Publication reports its own result, so its failure does not turn the finished action into a
    // failed one. It also runs outside the action's time limit.
    publish_links(*cabinet, task.settings, task.data_dir(), journal, task.notifier, task.links,
                  task.unbounded());
  }
  return {};
}

void catalog_frame(Task& task, const command::CatalogAction& command) {
  // Uses the cabinet number from the settings because the session has not been restored yet.
  const diagnostics::Journal journal(task.data_dir(), task.settings.cabinet_id);
  auto done = catalog_steps(task, command, journal);
  if (!done && !task.stop.stop_requested()) {
    const std::string& message = done.error().message;
    journal.failure("catalog-action-failed", done.error());
    // A failed search is answered with its query and good id, so the answer names the search it
    // belongs to. Other actions get a plain status text.
    if (const auto* search = std::get_if<products::action::Search>(&command.action)) {
      task.notifier.send(desktop::event::Catalog{
          products::catalog_event::SearchFailed{message, search->query, search->good_id}});
    } else {
      task.notifier.send(desktop::event::Catalog{products::catalog_event::Status{message}});
    }
  }
  // Applies to both on and off, and also when the action failed: the automatic step waits a full
  // pause from now.
  if (std::holds_alternative<products::action::SetAutoLink>(command.action)) {
    task.next_auto_link = task.now() + task.services.timing.auto_link_pause;
  }
}

// The command is visited as an lvalue, so handlers can move passwords and settings out of it.
// There is no catch-all handler: a new Command alternative needs its own, or the visit does not
// compile.
void dispatch(Task& task, Command command) {
  std::visit(
      Overloaded{
          [&task](command::SignIn& c) {
            if (sign_in(task.services.session, c.login, std::move(c.password), std::move(c.code),
                        task.notifier, task.unbounded())) {
              cycle(task, {.reload = true});
            }
          },
          [&task](command::YandexSignIn& c) {
            if (sign_in_yandex(task.services.session, std::move(c.step), task.notifier,
                               task.unbounded())) {
              cycle(task, {.reload = true});
            }
          },
          [&task](command::SignOut&) {
            sign_out(task.services.session, task.reported, task.notifier, task.unbounded());
          },
          [&task](command::RetrySession&) { cycle(task, {.reload = true}); },
          [&task](command::RefreshCabinet&) { cycle(task, {.reload = true}); },
          [&task](command::SaveSettings& c) {
            // The order matters: save_settings adopts the new settings before it returns true, so
            // the enabled flag read next is the one just saved.
            if (save_settings(task, std::move(c.password), std::move(c.settings)) &&
                task.settings.enabled) {
              cycle(task, {.run_exchange = true});
            }
          },
          [&task](command::RunExchange&) { cycle(task, {.run_exchange = true}); },
          [&task](command::DetectPorts&) { detect_ports(task); },
          [&task](command::CheckDatabase& c) { check_database(task, std::move(c)); },
          [&task](command::CatalogAction& c) { catalog_frame(task, c); },
          [&task](command::Support& c) { support_request(task, c); },
      },
      command);
}

}  // namespace

// The engine is seeded once and lives inside the mutable lambda, so successive calls continue one
// random sequence.
Coin system_coin() {
  return [engine = std::mt19937(std::random_device{}())]() mutable {
    return std::bernoulli_distribution(0.5)(engine);
  };
}

void cycle(Task& task, CycleOptions options) {
  auto cabinet = restore(task, options.reload);
  // Checked before the result, so that a restore cut short by a stop is not reported as an
  // unavailable exchange.
  if (task.stop.stop_requested()) return;
  if (!cabinet) {
    // Without an exchange there is nothing more to tell, as restore_session reports session
    // changes itself. A requested exchange still owes the window a finished event.
    if (!options.run_exchange) return;
    diagnostics::Journal(task.data_dir(), task.settings.cabinet_id)
        .failure("exchange-unavailable", cabinet.error().message);
    task.notifier.send(desktop::event::ExchangeFinished{std::unexpected(cabinet.error())});
    return;
  }
  const diagnostics::Journal journal(task.data_dir(), cabinet->number());
  if (options.run_exchange) exchange_step(task, *cabinet, journal);
  if (task.stop.stop_requested()) return;
  // Reached with or without an exchange, and after a failed one too. Links are published only for
  // the cabinet in the settings and with a valid connection.
  if (task.settings.cabinet_id == cabinet->number() && task.settings.validate_connection()) {
    publish_links(*cabinet, task.settings, task.data_dir(), journal, task.notifier, task.links,
                  task.unbounded());
  }
}

// Ticks and commands are handled one after another here, so handlers share the task without locks,
// and a long exchange delays the commands queued behind it.
void run(Services services, config::Settings settings, CommandReceiver commands,
         desktop::UiNotifier notifier, std::stop_token stop) {
  Task task(std::move(services), std::move(settings), std::move(notifier), stop);
  diagnostics::Journal(task.data_dir(), task.settings.cabinet_id)
      .record("connector-started", common::json::Value{{"platform", platform_name}});
  const Coin coin = task.services.coin ? task.services.coin : system_coin();
  MinuteTimer timer(std::chrono::steady_clock::now(), task.services.timing.period);
  for (;;) {
    // The session state is read anew each round, so a sign-in or sign-out in the previous step
    // switches the ticks on or off.
    Next next = select_next(commands, timer, ticks_on(task.reported), coin, stop);
    if (std::holds_alternative<QueueEnd>(next)) return;
    if (std::holds_alternative<Tick>(next)) {
      // With the exchange disabled, a tick still checks the session and publishes the links.
      cycle(task, {.run_exchange = task.settings.enabled});
    } else {
      dispatch(task, std::move(std::get<Command>(next)));
    }
  }
}

}  // namespace worker
