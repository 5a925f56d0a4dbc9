#include <csignal>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/app.hpp"
#include "ambrova/ambrova.hpp"
#include "app/instance.hpp"
#include "common/product.hpp"
#include "config/data_dir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "desktop/styles.hpp"
#include "tray/program_icon.hpp"

namespace app {

namespace {

platform::WindowOptions window_options(bool visible) {
  platform::WindowOptions options;
  options.title = common::window_title;
  options.width = 710;
  options.height = 690;
  options.min_width = 500;
  options.min_height = 420;
  options.icon = tray::program_icon();
  options.visible = visible;
  options.fonts = desktop::window_fonts();
  return options;
}

// SIGTERM (a session ending) and SIGINT end the GUI loop as the tray's quit
// does, so that the teardown after it runs: the worker stops and the private
// folder goes. The signals reach the loop through GLib, not in a handler.
class QuitOnSignals {
 public:
  QuitOnSignals()
      : terminate_(g_unix_signal_add(SIGTERM, quit, nullptr)),
        interrupt_(g_unix_signal_add(SIGINT, quit, nullptr)) {}
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;
  ~QuitOnSignals() {
    g_source_remove(terminate_);
    g_source_remove(interrupt_);
  }

 private:
  // Runs only inside the loop's dispatch: a signal that came before the loop
  // began waits for it.
  static gboolean quit(gpointer) {
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  guint terminate_;
  guint interrupt_;
};

// What a killed run left. The files of the data folder only when no other
// process of ours uses it: the last instance gives up the instance lock
// before its worker has stopped, and may still be saving. A private SQL
// folder in use is told by its own lock.
void remove_leftovers(const std::filesystem::path& data_dir, const FolderUse& use) {
  if (use.alone) {
    config::remove_stale_temp_files(data_dir);
    diagnostics::remove_stale_temp_files(data_dir);
  }
  ambrova::remove_stale_client_configs();
}

}  // namespace

common::Status run(std::span<const char* const> args, ProgramSeams seams) {
  // Only the first argument counts, compared byte for byte.
  const std::string_view option = args.empty() || args[0] == nullptr ? "" : args[0];
  if (option == "--uninstall-cleanup") {
    auto keychain = platform::make_secret_service_store();
    return uninstall_cleanup(*keychain);
  }
  const bool background = option == "--background";

  auto data_dir = config::data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto lock = open_lock_file(*data_dir);
  if (!lock) return std::unexpected(lock.error());
  auto locked = try_lock(*lock);
  if (!locked) return std::unexpected(locked.error());
  if (*locked == Lock::held_elsewhere) {
    // The running instance shows its window when asked by hand.
    if (background) return {};
    return signal_open_window(*data_dir);
  }

  // Held until the runtime below has stopped.
  const FolderUse folder_use = use_data_folder(*data_dir);
  remove_leftovers(*data_dir, folder_use);

  auto settings = config::load_json<config::Settings>(config::settings_path(*data_dir));
  if (!settings) return std::unexpected(settings.error());
  // Before any thread exists: the SQL Server client reads only our own configuration.
  auto private_config = ambrova::use_private_client_config();
  if (!private_config) return std::unexpected(private_config.error());
  // After the environment is settled: GLib starts a thread to watch signals.
  const QuitOnSignals quit_on_signals;
  Runtime runtime;
  auto client = seams.client_options ? auth::client(std::move(*seams.client_options))
                                     : auth::client();
  if (!client) {
    runtime.shutdown();
    return std::unexpected(client.error());
  }

  const bool visible = !(background && settings->enabled);
  // The tray's host outlives the window, whose tray it holds.
  const auto tray_host = platform::make_status_notifier_host();
  auto options = window_options(visible);
  options.page_network = std::move(seams.page_network);
  auto shown = platform::run_shell(options, [&](platform::Shell& shell) {
    return create_app(shell, runtime, std::move(*client), std::move(*settings), *data_dir,
                      background,
                      WindowSeams{tray_host.get(), std::move(seams.on_drawn),
                                  std::move(seams.port_candidates), seams.cycle_period});
  });
  if (!shown) {
    runtime.shutdown();
    lock->reset();
    return shown;
  }
  // The lock goes first, so that a new instance may start while the worker stops.
  lock->reset();
  runtime.shutdown();
  return {};
}

}  // namespace app
