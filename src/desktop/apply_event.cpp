// How each of the worker's events changes the window's state.

#include <fmt/format.h>

#include "desktop/app.hpp"

namespace desktop {

namespace {

// Shared by both ways of ending up signed out: a Session event without a sign-in and a successful
// SignedOut answer.
constexpr std::string_view signed_out_status = "Требуется вход в Tarvik";
constexpr std::string_view keychain_text =
    "Не удалось прочитать сохранённый вход из хранилища учётных данных";

// Builds the status line from the two counts, then adds only the parts that apply. With 3 sales, 2
// documents, 1 pending and nothing else it gives "Проверка завершена · Продажи: 3 · Документы
// резервов: 2 · На проверке: 1".
std::string summary_status(const exchange::Summary& summary) {
  std::string text = fmt::format("Проверка завершена · Продажи: {} · Документы резервов: {}",
                                 summary.sales, summary.documents);
  if (summary.pending > 0) text += fmt::format(" · На проверке: {}", summary.pending);
  if (summary.carried_over) text += " · Остались продажи на следующий цикл";
  if (summary.paused) text += fmt::format(" · {}", *summary.paused);
  return text;
}

// The visitor behind App::apply, with one overload per kind of event. Overloads take the event as
// an rvalue so that its payload can be moved into the screens; an event type left without a
// matching overload does not compile.
struct Apply {
  App& app;

  void operator()(event::SignIn&& signed_in) const {
    app.screen<SignInScreen>().apply_event(std::move(signed_in), app.notice);
  }

  void operator()(event::YandexSignIn&& yandex) const {
    app.screen<SignInScreen>().apply_event(std::move(yandex), app.notice);
  }

  // The order matters. The screens are reset and the notice cleared first, because the two
  // branches then write into them: the products panel, the sign-in phase, the sign-out note. The
  // tray comes last, since it is given the status and the flag set before it.
  void operator()(event::Session&& session) const {
    app.reset_screens();
    app.cabinet_data.reset();
    app.notice.clear();
    if (auto* signed_in = std::get_if<auth::SignedIn>(&session.state)) {
      take_signed_in(std::move(signed_in->settings));
    } else {
      take_signed_out(session.state);
    }
    app.last_exchange_ok = false;
    tray_status();
    if (app.tray) app.tray->set_signed_in(app.signed_in());
  }

  // The settings are copied into `saved`, read for the panel, the tab and the status, and only at
  // the end moved into `edited`. Nothing may read them after that move.
  void take_signed_in(config::Settings settings) const {
    app.signed_in_cabinet = settings.cabinet_id;
    app.saved = settings;
    auto& products = app.screen<product_panel::ProductPanel>();
    product_panel::reset(products, settings);
    // Read after the panel's reset, so that the tab follows the connection of these settings and
    // not of the session before.
    app.tab = products.connection_ready ? Tab::Exchange : Tab::Settings;
    if (settings.enabled) {
      app.set_status("Ожидает обмена");
    } else {
      app.set_exchange_off();
    }
    app.edited = std::move(settings);
  }

  // Both settings copies return to defaults, so nothing of the last cabinet stays in the forms. A
  // failed restore and an unreadable keychain share the RestoreFailed phase and differ only in
  // their text.
  void take_signed_out(const auth::SessionState& state) const {
    app.signed_in_cabinet.reset();
    app.edited = config::Settings{};
    app.saved = config::Settings{};
    app.tab = Tab::Settings;
    SessionPhase& phase = app.screen<SignInScreen>().phase;
    if (const auto* failed = std::get_if<auth::Failed>(&state)) {
      phase = session_phase::RestoreFailed{failed->reason};
      app.set_status(failed->reason);
    } else if (std::holds_alternative<auth::KeychainUnreadable>(state)) {
      phase = session_phase::RestoreFailed{std::string(keychain_text)};
      app.set_status(keychain_text);
    } else {
      phase = session_phase::SignInForm{};
      // std::get throws when the state holds another alternative, so a new session state needs a
      // branch of its own above. A sign-out without a note leaves the notice empty.
      app.notice = std::get<auth::SignedOut>(state).note.value_or("");
      app.set_status(signed_out_status);
    }
  }

  // On failure only the notice changes, and destinations read earlier stay in use.
  void operator()(event::CabinetData&& data) const {
    if (!data.destinations) {
      app.notice = data.destinations.error().message;
      return;
    }
    app.cabinet_data = std::move(*data.destinations);
  }

  void operator()(event::History&& history) const {
    app.screen<ExchangeScreen>().apply_event(std::move(history));
  }

  // Changes only the texts and the exchange flag. The cabinet, the settings and the screens are
  // cleared by the Session handler, not here. After a failure the notice gives the reason and the
  // rest stays as it was.
  void operator()(event::SignedOut&& signed_out) const {
    if (!signed_out.result) {
      app.notice = signed_out.result.error().message;
      return;
    }
    app.notice = "Вы вышли из Tarvik";
    app.set_status(signed_out_status);
    app.last_exchange_ok = false;
    tray_status();
  }

  // A failed save touches neither `saved` nor `edited`, so what the user typed is still there for
  // another try.
  void operator()(event::SettingsSaved&& saved) const {
    auto& setup = app.screen<setup::SetupState>();
    if (!saved.result) {
      setup.busy = false;
      app.notice = saved.result.error().message;
      return;
    }
    config::Settings& settings = saved.result->settings;
    auto& products = app.screen<product_panel::ProductPanel>();
    // Clearing comes before the reset, which then sets the panel up from the new settings. Without
    // a catalog switch only the reset runs.
    if (saved.result->catalog_switched) product_panel::clear(products);
    product_panel::reset(products, settings);
    app.saved = settings;
    app.edited = settings;
    if (app.tab == Tab::Setup) {
      setup.reset();
      app.tab = Tab::Exchange;
    }
    app.notice = "Настройки сохранены";
    // Enabled settings leave the status line alone; disabled ones replace it with the badge and
    // drop the result of the last exchange.
    if (!settings.enabled) {
      app.set_exchange_off();
      app.last_exchange_ok = false;
      tray_status();
    }
  }

  void operator()(event::Catalog&& catalog) const {
    product_panel::apply_event(app.screen<product_panel::ProductPanel>(), std::move(catalog.event));
  }

  void operator()(event::Support&& support) const {
    // An answer for a cabinet that is no longer the current one is dropped. The signed-in check
    // must come first, because an empty optional must not be dereferenced.
    if (!app.signed_in() || *app.signed_in_cabinet != support.cabinet) return;
    // The panel may answer an event with a further request, which goes out through the same
    // try-send as the user's own.
    if (auto follow = app.screen<SupportPanel>().apply_event(std::move(support.event))) {
      app.send_support(std::move(*follow));
    }
  }

  void operator()(event::LinksPublished&& published) const {
    product_panel::apply_publication(app.screen<product_panel::ProductPanel>(), published.result);
  }

  void operator()(event::PortsDetected&& detected) const {
    // An answer that comes after the user has left the wizard must not change the edited settings.
    if (app.tab != Tab::Setup) return;
    auto& setup = app.screen<setup::SetupState>();
    setup.busy = false;
    setup.ports = std::move(detected.ports);
    // A single port leaves nothing to choose, so host and port are filled in. With none or
    // several, both keep their values.
    if (setup.ports.size() == 1) {
      app.edited.sql_host = "localhost";
      app.edited.sql_port = setup.ports.front();
    }
  }

  void operator()(event::DatabaseChecked&& checked) const {
    if (app.tab != Tab::Setup) return;
    auto& setup = app.screen<setup::SetupState>();
    if (auto message = setup::apply_check(setup, app.edited, std::move(checked.check))) {
      app.notice = std::move(*message);
      return;
    }
    // Only the object step, with the cabinet's lists at hand, goes on to the choices below. Each
    // list is judged alone: two organizations and one warehouse fill in just the warehouse.
    if (setup.step != setup::Step::object || !app.cabinet_data) return;
    if (app.cabinet_data->organizations.size() == 1) {
      app.edited.organization_id = app.cabinet_data->organizations.front().id;
    }
    if (app.cabinet_data->warehouses.size() == 1) {
      app.edited.warehouse_id = app.cabinet_data->warehouses.front().id;
    }
  }

  void operator()(event::ExchangeStarted&& started) const {
    app.screen<ExchangeScreen>().apply_event(started);
    app.set_status("Выполняется обмен");
    tray_status();
  }

  void operator()(event::ExchangeFinished&& finished) const {
    app.screen<ExchangeScreen>().apply_event(finished);
    if (!finished.summary) {
      app.last_exchange_ok = false;
      app.set_status(finished.summary.error().message);
    } else {
      const exchange::Summary& summary = *finished.summary;
      app.set_status(summary_status(summary));
      // A cycle that finished counts as good only if nothing is left over: one pending sale is
      // enough to make this false, though the status still reports the check as finished.
      app.last_exchange_ok = summary.pending == 0 && !summary.carried_over && !summary.paused;
    }
    tray_status();
  }

  // Sends the tray the shared flag and status as they stand, so callers set both beforehand.
  // Without a tray it does nothing.
  void tray_status() const {
    if (app.tray) app.tray->set_status(app.last_exchange_ok, app.status);
  }
};

}  // namespace

void App::apply(UiEvent event) { std::visit(Apply{*this}, std::move(event)); }

}  // namespace desktop
