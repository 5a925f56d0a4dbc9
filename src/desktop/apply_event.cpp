// How each of the worker's events changes the window's state.

#include <fmt/format.h>

#include "desktop/app.hpp"

namespace desktop {

namespace {

constexpr std::string_view signed_out_status = "Требуется вход в Tarvik";
constexpr std::string_view keychain_text =
    "Не удалось прочитать сохранённый вход из хранилища учётных данных";

// Sales and documents are named in every summary, and each further part joins only when it
// applies. With 3 sales, 2 documents, 1 pending and nothing else set, the text is "Проверка
// завершена · Продажи: 3 · Документы резервов: 2 · На проверке: 1".
std::string summary_status(const exchange::Summary& summary) {
  std::string text = fmt::format("Проверка завершена · Продажи: {} · Документы резервов: {}",
                                 summary.sales, summary.documents);
  if (summary.pending > 0) text += fmt::format(" · На проверке: {}", summary.pending);
  if (summary.carried_over) text += " · Остались продажи на следующий цикл";
  if (summary.paused) text += fmt::format(" · {}", *summary.paused);
  return text;
}

// The visitor for one event: std::visit picks the overload by the event's type. The methods are
// const and still change the window, because const covers the reference and not the App behind it.
struct Apply {
  App& app;

  // A failed step and a request for a code both free the form for the user. An accepted step
  // leaves it busy and drops the typed password and code at once.
  void operator()(event::SignIn&& signed_in) const {
    if (!signed_in.step) {
      app.sign_in_busy = false;
      app.notice = signed_in.step.error().message;
    } else if (*signed_in.step == auth::SignInStep::code_required) {
      app.sign_in_busy = false;
      app.code_field_shown = true;
      app.notice.clear();
    } else {
      // Busy lasts until the Session event of the cycle that follows.
      app.code_field_shown = false;
      app.password_visible = false;
      app.password.clear();
      app.one_time_code.clear();
      app.session_phase = session_phase::Restoring{};
    }
  }

  // `step` has three layers: an error, an empty optional (nothing more to ask), or a value that is
  // either a new challenge or a refused code. The entered code is cleared whatever the outcome. A
  // refused code keeps pending_challenge, so another code can be tried against it.
  void operator()(event::YandexSignIn&& yandex) const {
    app.one_time_code.clear();
    if (!yandex.step) {
      app.sign_in_busy = false;
      app.pending_challenge.reset();
      app.notice = yandex.step.error().message;
    } else if (!*yandex.step) {
      app.pending_challenge.reset();
      // sign_in_busy stays as it is here too; the Session handler lowers it.
      app.session_phase = session_phase::Restoring{};
    } else if (auto* challenge = std::get_if<auth::YandexChallenge>(&**yandex.step)) {
      app.sign_in_busy = false;
      app.pending_challenge.reset();  // the older one is wiped first
      app.pending_challenge.emplace(std::move(challenge->challenge));
      app.notice.clear();
    } else {
      app.sign_in_busy = false;
      app.notice = "Неверный код. Попробуйте ещё раз";
    }
  }

  // Everything that belongs to the previous session is reset before the new state is looked at, so
  // one cabinet's history, products or support panel can't show under another. A repeated Session
  // event does the same, so unsaved edits and an open setup are lost with it.
  void operator()(event::Session&& session) const {
    app.sign_in_busy = false;
    app.yandex_window.reset();
    app.pending_challenge.reset();
    app.password.clear();
    app.one_time_code.clear();
    app.password_visible = false;
    app.code_field_shown = false;
    app.history = {};
    app.cabinet_data.reset();
    product_panel::clear(app.products);
    app.support = SupportPanel{};
    app.notice.clear();
    app.setup = setup::SetupState{};
    app.settings_mode = SettingsMode::Integration;
    app.command_pending = false;
    if (auto* signed_in = std::get_if<auth::SignedIn>(&session.state)) {
      take_signed_in(std::move(signed_in->settings));
    } else {
      take_signed_out(session.state);
    }
    // Both branches have set app.status by now, and tray_status passes that text on; called
    // earlier, it would send the old one.
    app.last_exchange_ok = false;
    tray_status();
    if (app.tray) app.tray->set_signed_in(app.signed_in());
  }

  // `settings` is copied into app.saved and moved into app.edited last, because after the move it
  // must not be read again. Both copies start equal.
  void take_signed_in(config::Settings settings) const {
    app.signed_in_cabinet = settings.cabinet_id;
    app.saved = settings;
    product_panel::reset(app.products, settings);
    app.tab = app.products.connection_ready ? Tab::Exchange : Tab::Settings;
    app.status = settings.enabled ? "Ожидает обмена" : "Обмен выключен";
    app.edited = std::move(settings);
  }

  // The caller has already taken SignedIn, so what is left after the two failure cases is read as
  // SignedOut; std::get would throw for any other state. A failure puts its reason in both the
  // phase and the status, while a plain sign-out shows the form.
  void take_signed_out(const auth::SessionState& state) const {
    app.signed_in_cabinet.reset();
    app.edited = config::Settings{};
    app.saved = config::Settings{};
    app.tab = Tab::Settings;
    if (const auto* failed = std::get_if<auth::Failed>(&state)) {
      app.session_phase = session_phase::RestoreFailed{failed->reason};
      app.status = failed->reason;
    } else if (std::holds_alternative<auth::KeychainUnreadable>(state)) {
      app.session_phase = session_phase::RestoreFailed{std::string(keychain_text)};
      app.status = keychain_text;
    } else {
      app.session_phase = session_phase::SignInForm{};
      app.notice = std::get<auth::SignedOut>(state).note.value_or("");
      app.status = signed_out_status;
    }
  }

  // A failed read leaves earlier cabinet data in place and only shows the reason.
  void operator()(event::CabinetData&& data) const {
    if (!data.destinations) {
      app.notice = data.destinations.error().message;
      return;
    }
    app.cabinet_data = std::move(*data.destinations);
  }

  void operator()(event::History&& history) const { app.history = std::move(history.history); }

  // Only the texts and the tray change here; the session fields are left to the Session handler.
  // That handler also clears the notice, so this one lasts only until the next Session event.
  void operator()(event::SignedOut&& signed_out) const {
    if (!signed_out.result) {
      app.notice = signed_out.result.error().message;
      return;
    }
    app.notice = "Вы вышли из Tarvik";
    app.status = signed_out_status;
    app.last_exchange_ok = false;
    tray_status();
  }

  // A failed save keeps app.edited, so the user's input survives and can be sent again.
  void operator()(event::SettingsSaved&& saved) const {
    if (!saved.result) {
      app.setup.busy = false;
      app.notice = saved.result.error().message;
      return;
    }
    config::Settings& settings = saved.result->settings;
    // Clearing comes before the reset; the other way round it would run over the panel just set up
    // with the new settings.
    if (saved.result->catalog_switched) product_panel::clear(app.products);
    product_panel::reset(app.products, settings);
    app.saved = settings;
    app.edited = settings;
    // Only a save made from the setup tab moves the user on to the exchange; from other tabs the
    // user stays put.
    if (app.tab == Tab::Setup) {
      app.setup = setup::SetupState{};
      app.tab = Tab::Exchange;
    }
    app.notice = "Настройки сохранены";
    if (!settings.enabled) {
      app.status = "Обмен выключен";
      app.last_exchange_ok = false;
      tray_status();
    }
  }

  void operator()(event::Catalog&& catalog) const {
    product_panel::apply_event(app.products, std::move(catalog.event));
  }

  void operator()(event::Support&& support) const {
    // An answer for another cabinet is dropped, as it may arrive after the user has changed
    // accounts. The signed_in() test comes first because the optional is read right after it.
    if (!app.signed_in() || *app.signed_in_cabinet != support.cabinet) return;
    if (auto follow = app.support.apply_event(std::move(support.event))) {
      app.send_support(std::move(*follow));
    }
  }

  void operator()(event::LinksPublished&& published) const {
    product_panel::apply_publication(app.products, published.result);
  }

  void operator()(event::PortsDetected&& detected) const {
    // Outside the setup tab a late answer must not touch app.edited. A single port, say 50123, is
    // filled in with localhost; with none or several the host and port stay as they were.
    if (app.tab != Tab::Setup) return;
    app.setup.busy = false;
    app.setup.ports = std::move(detected.ports);
    if (app.setup.ports.size() == 1) {
      app.edited.sql_host = "localhost";
      app.edited.sql_port = app.setup.ports.front();
    }
  }

  void operator()(event::DatabaseChecked&& checked) const {
    if (app.tab != Tab::Setup) return;
    if (auto message = setup::apply_check(app.setup, app.edited, std::move(checked.check))) {
      app.notice = std::move(*message);
      return;
    }
    // A list with exactly one entry leaves nothing to choose, so its id is filled in. With two
    // warehouses, warehouse_id keeps its value.
    if (app.setup.step != 2 || !app.cabinet_data) return;
    if (app.cabinet_data->organizations.size() == 1) {
      app.edited.organization_id = app.cabinet_data->organizations.front().id;
    }
    if (app.cabinet_data->warehouses.size() == 1) {
      app.edited.warehouse_id = app.cabinet_data->warehouses.front().id;
    }
  }

  void operator()(event::ExchangeStarted&&) const {
    app.exchange_running = true;
    app.command_pending = false;
    app.status = "Выполняется обмен";
    tray_status();
  }

  void operator()(event::ExchangeFinished&& finished) const {
    app.exchange_running = false;
    if (!finished.summary) {
      // A cycle may fail before it started an exchange: pending ends too.
      app.command_pending = false;
      app.last_exchange_ok = false;
      app.status = finished.summary.error().message;
    } else {
      const exchange::Summary& summary = *finished.summary;
      app.status = summary_status(summary);
      // Success means that nothing is left over: 5 sales with 1 still pending give false, though
      // the exchange itself returned a summary.
      app.last_exchange_ok = summary.pending == 0 && !summary.carried_over && !summary.paused;
    }
    tray_status();
  }

  // Sends the current fields, so callers change last_exchange_ok and status first. Without a tray
  // it does nothing.
  void tray_status() const {
    if (app.tray) app.tray->set_status(app.last_exchange_ok, app.status);
  }
};

}  // namespace

// The event is moved in because the handlers take rvalues and move the payload out of it.
void App::apply(UiEvent event) { std::visit(Apply{*this}, std::move(event)); }

}  // namespace desktop
