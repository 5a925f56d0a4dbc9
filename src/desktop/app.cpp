// The window's creation, its pass logic and every try-send to the worker.

#include "desktop/app.hpp"

#include <system_error>

#include "desktop/edit_state.hpp"
#include "desktop/logo.hpp"
#include "desktop/main_view.hpp"
#include "desktop/styles.hpp"

namespace desktop {

namespace {

// Builds the App, does the work of each window pass and hands requests to the worker. Commands go
// out through one channel, and events come back through another that asks for a repaint; update
// takes them in, together with tray actions, close requests and the signal file, while ui draws
// from the resulting state. Sending may be refused, so the senders turn the result into a busy or
// pending flag, a notice or a retry. The screens keep their own state inside the App, and the
// methods here read and change it.
constexpr std::string_view open_window_file = "open-window";

}  // namespace

common::Result<std::unique_ptr<App>> App::create(platform::Shell& shell, AppServices services,
                                                 config::Settings settings,
                                                 std::filesystem::path data_dir, bool background) {
  // The style and logos come before the worker is started, so a failure here returns with nothing
  // running.
  install_visuals(ImGui::GetStyle());
  auto tarvik_logo = load_logo(shell, "tarvik-logo", tarvik_logo_png());
  if (!tarvik_logo) return std::unexpected(tarvik_logo.error());
  auto ambrova_logo = load_logo(shell, "ambrova-logo", ambrova_logo_png());
  if (!ambrova_logo) return std::unexpected(ambrova_logo.error());

  auto commands = worker::command_channel();
  // The callback keeps its own repaint handle, so an event can wake the window without a reference
  // to `shell`.
  auto events = ui_channel([repaint = shell.repaint()] { repaint.now(); });
  std::unique_ptr<App> app(new App(std::move(commands.sender), std::move(events.receiver),
                                   data_dir / open_window_file, shell.repaint()));
  // A failed watch is not an error: update then looks for the file once a second.
  if (auto watch = platform::FileWatch::created(app->open_window_,
                                                [repaint = shell.repaint()] { repaint.now(); })) {
    app->open_window_watch_.emplace(std::move(*watch));
  }
  // The worker gets the receiving end of the commands and the notifier for events. If it cannot
  // start, the App is dropped and the error returned.
  if (auto started = services.start_worker(std::move(commands.receiver), events.notifier);
      !started) {
    return std::unexpected(started.error());
  }
  if (services.tray_host != nullptr) {
    // A tray that cannot be made is not an error either; without one, closing the window is not
    // turned into hiding it.
    if (auto made = tray::Tray::create(*services.tray_host, shell.repaint())) {
      app->tray.emplace(std::move(*made));
    }
  }
  // A window started invisible must not be lost when there is no tray to open it.
  if (!app->tray) shell.send(platform::WindowCommand::visible);

  app->tarvik_logo = *tarvik_logo;
  app->ambrova_logo = *ambrova_logo;
  if (settings.enabled) {
    app->set_status("Ожидает первого обмена");
  } else {
    app->set_exchange_off();
  }
  // All three are needed: a background start, the exchange switched on, and a tray from which the
  // window can be opened again.
  app->start_hidden = background && settings.enabled && app->tray.has_value();
  app->start_at_login = services.start_at_login;
  app->on_drawn_ = std::move(services.on_drawn);
  app->yandex_sources_ = std::move(services.yandex);
  app->open_url_ = std::move(services.open_url);
  app->now_ = std::move(services.now);
  // Both copies start equal; select_tab later restores `edited` from `saved`. The move comes last
  // because `settings` is read above.
  app->saved = settings;
  app->edited = std::move(settings);
  return app;
}

App::~App() { wipe_text_edits(); }

void App::update(platform::Shell& shell) {
  poll_yandex(shell);

  // A second start asks for the window by creating the signal file.
  std::error_code error;
  // Removing the file both tests for the request and uses it up, so one request shows the window
  // once. An error counts as no request. show_window also clears start_hidden, so a request that
  // arrives before the first hiding cancels it.
  if (std::filesystem::remove(open_window_, error)) show_window(shell);

  // The first pass is drawn; the window hides from the second on.
  if (start_hidden && passes_ >= 1) {
    // Cleared so that hiding is sent once and does not undo a later opening.
    start_hidden = false;
    shell.send(platform::WindowCommand::not_visible);
  }

  // With no watch nothing wakes the window when the signal file appears, so another pass is asked
  // for.
  if (!open_window_watch_) shell.repaint().after(std::chrono::seconds(1));

  if (tray) {
    // Runs before the close check, so a Quit taken here has already set quit_requested when that
    // check is made.
    for (tray::Action action : tray->take_actions()) apply_tray_action(action, shell);
  }

  // With a tray, the close button only hides the window: the close is cancelled and any open
  // sign-in page is dropped. After Quit, or with no tray, the close goes through.
  if (tray && !quit_requested && shell.close_requested()) {
    screen<SignInScreen>().yandex_window.reset();
    shell.send(platform::WindowCommand::cancel_close);
    shell.send(platform::WindowCommand::not_visible);
  }

  for (UiEvent& event : events_.take_all()) apply(std::move(event));
}

void App::ui(platform::Shell& shell) {
  // Set only while this pass draws; open_yandex_sign_in needs it and fails when it is null.
  drawing_ = &shell;
  drawn_.clear();
  {
    // Widgets are recorded only when someone listens. The inner block ends the recording before
    // the list is handed to on_drawn_.
    const WidgetRecording recording(on_drawn_ ? &drawn_ : nullptr);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    StyleScope style;
    style.colour(ImGuiCol_WindowBg, palette::panel)
        .var(ImGuiStyleVar_WindowPadding, ImVec2(18.0f, 18.0f))
        .var(ImGuiStyleVar_WindowBorderSize, 0.0f)
        .var(ImGuiStyleVar_WindowRounding, 0.0f);
    // The root window covers the viewport and does not come to the front when clicked, so it
    // cannot cover the support panel drawn after it.
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    main_view(*this);
    ImGui::End();
    if (signed_in()) {
      if (auto request = screen<SupportPanel>().show(viewport->Size)) send_support(std::move(*request));
    }
  }
  // A password typed in a field stays only in the App's own Secret.
  wipe_left_text_edits();
  if (on_drawn_) on_drawn_(drawn_);
  drawing_ = nullptr;
  // Counts finished passes; update waits for the first before it hides the window.
  ++passes_;
}

void App::poll_yandex(platform::Shell& shell) {
  SignInScreen& sign_in = screen<SignInScreen>();
  std::optional<yandex::YandexLogin>& page = sign_in.yandex_window;
  if (!page) return;
  auto outcome = page->poll(shell, sign_in.page_top);
  if (!outcome) return;
  page.reset();  // the page closes before its outcome is used
  // A code goes on to the worker as the next sign-in step; the other outcome is an error, whose
  // message becomes the notice.
  if (auto* code = std::get_if<yandex::navigation::Code>(&*outcome)) {
    send_yandex_sign_in({worker::command::YandexCode{std::move(code->code)}});
  } else {
    notice = std::get<yandex::navigation::Error>(*outcome).message;
  }
}

void App::show_window(platform::Shell& shell) {
  start_hidden = false;
  shell.send(platform::WindowCommand::visible);
  shell.send(platform::WindowCommand::not_minimized);
  shell.send(platform::WindowCommand::focus);
}

void App::apply_tray_action(tray::Action action, platform::Shell& shell) {
  switch (action) {
    case tray::Action::Open:
      show_window(shell);
      break;
    case tray::Action::ExchangeNow:
      // Ignored without a notice when signed out or when an exchange runs. command_pending covers
      // the time between sending the command and the start of the exchange.
      if (signed_in() && !screen<ExchangeScreen>().running &&
          !screen<ExchangeScreen>().command_pending) {
        send_run_exchange();
      }
      break;
    case tray::Action::Quit:
      // Must be set before the close is sent, or update would turn that close into hiding.
      quit_requested = true;
      shell.send(platform::WindowCommand::close);
      break;
  }
}

common::Result<yandex::YandexLogin> App::open_yandex_sign_in() {
  // Only the screens open the page, and only while they are drawn.
  if (drawing_ == nullptr) return common::fail("Не удалось открыть окно входа Яндекса");
  return yandex::YandexLogin::open(*drawing_, yandex_sources_);
}

common::Status App::open_lost_password_page() const {
  return auth::open_lost_password_page(open_url_);
}

void App::request_repaint() const { repaint_.now(); }

void App::request_repaint_after(std::chrono::milliseconds delay) const { repaint_.after(delay); }

// Text and kind change together, here and in set_exchange_off, so the switched-off state can be
// told by kind without comparing texts.
void App::set_status(std::string_view text) {
  status = text;
  status_kind = StatusKind::other;
}

void App::set_exchange_off() {
  status = exchange_off_text;
  status_kind = StatusKind::exchange_off;
}

bool App::send_command(worker::Command command) {
  const bool sent = commands_.try_send(std::move(command));
  if (!sent) notice = busy_notice;
  return sent;
}

bool App::send_yandex_sign_in(worker::command::YandexSignIn step) {
  const bool sent = commands_.try_send(std::move(step));
  // Follows the result both ways: a refused step also clears `busy`, so the screen is not left
  // waiting for an answer that will not come.
  screen<SignInScreen>().busy = sent;
  if (sent) {
    notice.clear();
  } else {
    notice = busy_notice;
  }
  return sent;
}

bool App::send_catalog_action(products::CatalogAction action) {
  const auto* search = std::get_if<products::action::Search>(&action);
  std::optional<product_panel::PendingSearch> asked;
  // Taken before `action` is moved into the command, because `search` points into it.
  if (search != nullptr) asked = product_panel::PendingSearch{search->query, search->good_id};
  auto& products = screen<product_panel::ProductPanel>();
  const bool sent = commands_.try_send(
      worker::command::CatalogAction{products.catalog_key, std::move(action)});
  // A search does not set `busy`, the loading status or the notice here; it is recorded as pending
  // or as refused.
  if (asked) {
    // A search that finds no slot is asked again 300 ms later.
    if (sent) {
      products.pending_search = std::move(asked);
    } else {
      product_panel::search_refused(products, now());
    }
    return sent;
  }
  if (sent) {
    products.busy = true;
    products.status = "Загрузка…";
  } else {
    notice = busy_notice;
  }
  return sent;
}

bool App::send_run_exchange() {
  bool& pending = screen<ExchangeScreen>().command_pending;
  // A refusal leaves the flag false and shows no notice, so the exchange can be asked for again at
  // once.
  pending = commands_.try_send(worker::command::RunExchange{});
  return pending;
}

bool App::send_detect_ports() {
  bool& busy = screen<setup::SetupState>().busy;
  busy = commands_.try_send(worker::command::DetectPorts{});
  return busy;
}

bool App::send_setup_save(worker::command::SaveSettings save) {
  bool& busy = screen<setup::SetupState>().busy;
  // While this is true select_tab will not leave the setup tab, so the edits stay in place during
  // the save.
  busy = commands_.try_send(std::move(save));
  if (!busy) notice = busy_notice;
  return busy;
}

// g++ 12 takes the moved-from texts of a support request inside the command
// variant for uninitialized (a false report); the request is whole here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool App::send_support(SupportRequest request) {
  // Comes first because the cabinet is read from signed_in_cabinet below.
  if (!signed_in()) return false;
  worker::Command command(std::in_place_type<worker::command::Support>, std::move(request),
                          *signed_in_cabinet);
  const bool sent = commands_.try_send(std::move(command));
  SupportPanel& support = screen<SupportPanel>();
  if (sent) {
    support.busy = true;
    support.status.clear();
  } else {
    // The refusal is shown in the support panel itself, not in the common notice.
    support.status = busy_notice;
  }
  return sent;
}
#pragma GCC diagnostic pop

void App::select_tab(Tab next) {
  if (tab == Tab::Setup) {
    if (screen<setup::SetupState>().busy) return;
    // Leaving the setup tab drops unsaved edits. Choosing Setup while already on it does the same.
    edited = saved;
    screen<setup::SetupState>().reset();
  }
  tab = next;
  const auto& products = screen<product_panel::ProductPanel>();
  // Loads the catalog on opening the tab, unless it is loaded or a request is under way. A refused
  // load leaves `busy` false, so choosing the tab again retries it.
  if (tab == Tab::Products && products.connection_ready && !products.busy && !products.loaded) {
    send_catalog_action(products::action::Load{});
  }
}

}  // namespace desktop
