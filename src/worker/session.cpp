// The session as the window sees it: the outcomes of the service calls
// reported to the window, and to the journal, only when the state changed.

#include "worker/worker.hpp"

namespace worker {

namespace {

void load_cabinet_data(const auth::Cabinet& cabinet, desktop::UiNotifier& notifier,
                       const common::Deadline& deadline) {
  // The result is sent as it is, so a failure to load the destinations reaches the window in the
  // same event.
  notifier.send(desktop::event::CabinetData{exchange::destinations(cabinet, deadline)});
}

void report_cabinet(const auth::Cabinet& cabinet, const auth::SessionServices& services,
                    ReportedSession& reported, const config::Settings& settings,
                    desktop::UiNotifier& notifier, bool reload, const common::Deadline& deadline) {
  const std::uint64_t number = cabinet.number();
  const auto* last = std::get_if<ReportedSession::InCabinet>(&reported.state);
  // The same cabinet as last time sends no session event, which keeps the minute cycle quiet; only
  // a reload fetches its data again.
  if (last != nullptr && last->cabinet == number) {
    if (reload) load_cabinet_data(cabinet, notifier, deadline);
    return;
  }
  // This assignment ends the life of what `last` points to, so `last` must not be read below.
  reported.state = ReportedSession::InCabinet{number};
  // A cabinet number of 0 in the settings counts as not yet chosen, so those settings are shown
  // under the new number. Settings of another cabinet are replaced by defaults, for display only:
  // the worker's own settings stay as they were.
  const bool own = settings.cabinet_id == 0 || settings.cabinet_id == number;
  config::Settings shown = own ? settings : config::Settings{};
  shown.cabinet_id = number;
  notifier.send(desktop::event::Session{auth::SignedIn{std::move(shown)}});
  // Stricter than `own`: settings with the number 0 are shown, but no history is sent for them.
  if (settings.cabinet_id == number) send_history(notifier, services.data_dir, settings);
  load_cabinet_data(cabinet, notifier, deadline);
}

// Both the kind and its contents must match, so the same kind of failure with different contents
// counts as a change.
bool same_as_reported(const auth::NoSession& outcome, const ReportedSession& reported) {
  return std::visit(
      [&reported](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        const auto* last = std::get_if<Kind>(&reported.state);
        return last != nullptr && *last == kind;
      },
      outcome);
}

void report_failure(const auth::NoSession& outcome, const auth::SessionServices& services,
                    ReportedSession& reported, const config::Settings& settings,
                    desktop::UiNotifier& notifier, bool reload) {
  // Must be worked out before the visit below overwrites `reported.state`.
  const bool changed = !same_as_reported(outcome, reported);
  const auto* out = std::get_if<auth::SignedOut>(&outcome);
  // A plain signed-out state without a note is not journaled as a failure. A repeated failure is
  // not journaled either, even when a reload sends it to the window again.
  if (changed && !(out != nullptr && !out->note)) {
    diagnostics::Journal(services.data_dir, settings.cabinet_id)
        .failure("session-restore-failed", auth::no_session_text(outcome));
  }
  if (!changed && !reload) return;
  std::visit(
      [&](const auto& kind) {
        reported.state = kind;
        notifier.send(desktop::event::Session{auth::SessionState{kind}});
      },
      outcome);
}

}  // namespace

common::Result<auth::Cabinet> restore_session(const auth::SessionServices& services,
                                              ReportedSession& reported,
                                              const config::Settings& settings,
                                              desktop::UiNotifier& notifier, bool reload,
                                              const common::Deadline& deadline) {
  auto cabinet = auth::check_session(services, deadline);
  if (!cabinet) {
    report_failure(cabinet.error(), services, reported, settings, notifier, reload);
    return common::fail(auth::no_session_text(cabinet.error()));
  }
  report_cabinet(*cabinet, services, reported, settings, notifier, reload, deadline);
  return std::move(*cabinet);
}

bool sign_in(const auth::SessionServices& services, std::string_view login,
             common::Secret password, common::Secret code, desktop::UiNotifier& notifier,
             const common::Deadline& deadline) {
  auto result = auth::sign_in(services, login, std::move(password), std::move(code), deadline);
  // Read before the next line moves `result` into the event.
  const bool signed_in = result && *result == auth::SignInStep::signed_in;
  notifier.send(desktop::event::SignIn{std::move(result)});
  return signed_in;
}

bool sign_in_yandex(const auth::SessionServices& services, auth::YandexGrant grant,
                    desktop::UiNotifier& notifier, const common::Deadline& deadline) {
  auto result = auth::sign_in_yandex(services, std::move(grant), deadline);
  // Success alone is not enough: a value inside the result means that the sign-in is not complete
  // yet, and only an empty one means signed in.
  const bool signed_in = result && !result->has_value();
  notifier.send(desktop::event::YandexSignIn{std::move(result)});
  return signed_in;
}

void sign_out(const auth::SessionServices& services, ReportedSession& reported,
              desktop::UiNotifier& notifier, const common::Deadline& deadline) {
  auto told = auth::sign_out(services, deadline);
  // The reported state is left alone on failure, so the worker goes on treating the session as
  // before and the ticks continue.
  if (!told) {
    notifier.send(desktop::event::SignedOut{std::move(told)});
    return;
  }
  // Recording the state here switches the minute ticks off through `ticks_on`, and a later check
  // that finds the same state does not report it again.
  reported.state = auth::SignedOut{};
  notifier.send(desktop::event::Session{auth::SessionState{auth::SignedOut{}}});
  notifier.send(desktop::event::SignedOut{{}});
}

void send_history(const desktop::UiNotifier& notifier, const std::filesystem::path& data_dir,
                  const config::Settings& settings, exchange::StateCache& states) {
  auto history = states.history(data_dir, settings);
  notifier.send(desktop::event::History{history ? std::move(*history) : exchange::History{}});
}

void send_history(const desktop::UiNotifier& notifier, const std::filesystem::path& data_dir,
                  const config::Settings& settings) {
  // For callers such as `report_cabinet` that have no access to the cache in `Task`; the state
  // file is read afresh on each call.
  exchange::StateCache states;
  send_history(notifier, data_dir, settings, states);
}

}  // namespace worker
