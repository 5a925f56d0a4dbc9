#pragma once
// The window's whole state and the one object the window shell drives: each
// pass runs `update` (the Yandex page, open-window signal, hidden start,
// tray actions, close to tray, the worker's events) and then `ui` (drawing).
// A pass runs only when something asks for it: an input, a worker event, a
// tray click, the open-window signal's file appearing, or a screen's timed
// change (request_repaint_after); an idle window runs none.
// Every request to the worker is a try-send of this class; every answer
// comes back as an event applied here and routed to the screen it answers.
// The screens (desktop/screens.hpp) keep their own state; the fields here
// are what the whole window shares.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "auth/sign_in.hpp"
#include "config/config.hpp"
#include "messages/events.hpp"
#include "desktop/screens.hpp"
#include "desktop/widgets.hpp"
#include "exchange/exchange.hpp"
#include "messages/commands.hpp"
#include "platform/file_watch.hpp"
#include "platform/open_url.hpp"
#include "platform/shell.hpp"
#include "platform/status_item.hpp"
#include "tray/tray.hpp"
#include "yandex/yandex.hpp"

namespace desktop {

enum class Tab { Exchange = 0, Products = 1, Settings = 2, Setup = 3 };
// Whether the status text is the fixed "Обмен выключен" (drawn as a badge) or another text.
enum class StatusKind { exchange_off, other };

inline constexpr std::string_view exchange_off_text = "Обмен выключен";

inline constexpr std::string_view busy_notice = "Дождитесь завершения текущей операции";
inline constexpr std::string_view no_tray_text = "Системный лоток недоступен в этом сеансе";

// What the window is given from outside besides its settings.
struct AppServices {
  // Starts the worker with the command queue's end and the notifier.
  std::function<common::Status(worker::CommandReceiver, UiNotifier)> start_worker;
  // The desktop's status item host; nothing: no tray.
  platform::StatusItemHost* tray_host = nullptr;
  // Whether start at login is on.
  bool start_at_login = false;
  // Given the shared widgets of each drawn pass (the test build only).
  std::function<void(const WidgetRecord&)> on_drawn;
  // Where the Yandex ID page takes its state, its clock and its first page from.
  yandex::Sources yandex = yandex::system_sources();
  // Opens a web address in the desktop's browser ("Забыли пароль?").
  auth::UrlOpener open_url = platform::open_url;
  // The monotonic clock of the window's own delays (the products tab's search).
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class App final : public platform::View {
 public:
  // The visuals, the logos, the queues, the worker, the tray. Fails only
  // when a logo does not decode or the worker cannot start.
  static common::Result<std::unique_ptr<App>> create(platform::Shell& shell, AppServices services,
                                                     config::Settings settings,
                                                     std::filesystem::path data_dir,
                                                     bool background);

  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // The toolkit's copy of the last edited field is wiped with the window.
  ~App() override;

  void update(platform::Shell& shell) override;
  void ui(platform::Shell& shell) override;

  // Try-sends; the notice "Дождитесь завершения текущей операции" when not sent.
  bool send_command(worker::Command command);
  bool send_yandex_sign_in(worker::command::YandexSignIn step);
  bool send_catalog_action(products::CatalogAction action);
  // "Обмен сейчас" and the tray's item: silent; command pending := sent.
  bool send_run_exchange();
  // "Подключить": silent; setup busy := sent.
  bool send_detect_ports();
  // The wizard's "Сохранить подключение": setup busy := sent; the notice when not.
  bool send_setup_save(worker::command::SaveSettings save);
  // A support request of the panel: support busy or the support status.
  bool send_support(SupportRequest request);
  void select_tab(Tab tab);
  void apply(UiEvent event);
  // Opens the Yandex ID page in the window being drawn ("Войти через
  // Яндекс"). Fails with the text the notice shows.
  common::Result<yandex::YandexLogin> open_yandex_sign_in();
  // "Забыли пароль?": the lost-password page in the browser. Fails with the text the notice shows.
  common::Status open_lost_password_page() const;
  // Asks for another pass at once, or after the delay.
  void request_repaint() const;
  void request_repaint_after(std::chrono::milliseconds delay) const;
  // The window's monotonic clock.
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return now_(); }
  // The sending end of the command queue, for senders with rules of their own.
  worker::CommandSender& command_queue() { return commands_; }

  [[nodiscard]] bool signed_in() const { return signed_in_cabinet.has_value(); }
  [[nodiscard]] bool has_tray() const { return tray.has_value(); }

  // One of the window's screens (desktop/screens.hpp).
  template <typename Screen>
  Screen& screen() {
    return screens_.get<Screen>();
  }
  template <typename Screen>
  const Screen& screen() const {
    return screens_.get<Screen>();
  }
  // A status text of StatusKind::other, or "Обмен выключен" of its own kind.
  void set_status(std::string_view text);
  void set_exchange_off();
  // Every screen back to what a session event leaves.
  void reset_screens() { screens_.reset(); }

  // ---- What the whole window shares ----
  std::optional<std::uint64_t> signed_in_cabinet;
  config::Settings edited;
  config::Settings saved;
  std::optional<exchange::Destinations> cabinet_data;
  bool start_at_login = false;
  Tab tab = Tab::Settings;
  platform::Texture tarvik_logo;
  platform::Texture ambrova_logo;
  std::string status;  // the status line and the tray tooltip; set with set_status
  StatusKind status_kind = StatusKind::other;
  std::string notice;
  bool last_exchange_ok = false;
  std::optional<tray::Tray> tray;
  bool start_hidden = false;
  bool quit_requested = false;

 private:
  App(worker::CommandSender commands, UiReceiver events, std::filesystem::path open_window,
      platform::Repaint repaint)
      : commands_(std::move(commands)),
        events_(std::move(events)),
        open_window_(std::move(open_window)),
        repaint_(std::move(repaint)) {}

  void poll_yandex(platform::Shell& shell);
  void apply_tray_action(tray::Action action, platform::Shell& shell);
  void show_window(platform::Shell& shell);

  Screens screens_;
  worker::CommandSender commands_;
  UiReceiver events_;
  std::filesystem::path open_window_;
  // Asks for a pass when the signal appears; without one every pass asks
  // for the next within a second, so that the signal is still served.
  std::optional<platform::FileWatch> open_window_watch_;
  platform::Repaint repaint_;
  yandex::Sources yandex_sources_;
  auth::UrlOpener open_url_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  platform::Shell* drawing_ = nullptr;  // the shell of the pass being drawn
  std::function<void(const WidgetRecord&)> on_drawn_;
  WidgetRecord drawn_;
  long passes_ = 0;  // passes completed
};

}  // namespace desktop
