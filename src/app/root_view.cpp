// The window of the program: the App with the worker on the runtime, the
// session bus's tray and the keychain of the Secret Service.

#include <system_error>

#include "app/app.hpp"
#include "config/autostart.hpp"
#include "desktop/app.hpp"
#include "worker/worker.hpp"

namespace app {

namespace {

// An autostart path that cannot be found counts as off. The error_code overload makes a failed
// file check read as false instead of throwing.
bool autostart_on() {
  auto path = config::autostart_path();
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

}  // namespace

common::Result<std::unique_ptr<platform::View>> create_app(platform::Shell& shell, Runtime& runtime,
                                                           auth::HttpClient client,
                                                           config::Settings settings,
                                                           std::filesystem::path data_dir,
                                                           bool background, WindowSeams seams) {
  desktop::AppServices services;
  worker::Timing timing;
  if (seams.cycle_period) timing.period = *seams.cycle_period;
  setup::PortProbe ports;
  if (seams.port_candidates) ports.candidates = std::move(*seams.port_candidates);
  services.start_worker = [&runtime, client, settings, data_dir, timing, ports](
                              worker::CommandReceiver commands, desktop::UiNotifier notifier) {
    auto receiver = std::make_shared<worker::CommandReceiver>(std::move(commands));
    return runtime.spawn([client, settings, data_dir, timing, ports, receiver,
                          notifier = std::move(notifier),
                          &sql_helpers = runtime.sql_helpers()](std::stop_token stop) {
      // The worker's stop signal also ends a keychain call in progress.
      auto keychain = platform::make_secret_service_store(stop);
      worker::Services worker_services{auth::SessionServices{client, *keychain, data_dir},
                                       sql_helpers, timing};
      worker_services.ports = ports;
      worker::run(std::move(worker_services), settings, std::move(*receiver), notifier,
                  std::move(stop));
    });
  };
  services.tray_host = seams.tray_host;
  services.start_at_login = autostart_on();
  services.on_drawn = std::move(seams.on_drawn);
  auto app = desktop::App::create(shell, std::move(services), std::move(settings),
                                  std::move(data_dir), background);
  if (!app) return std::unexpected(app.error());
  return std::unique_ptr<platform::View>(std::move(*app));
}

}  // namespace app
