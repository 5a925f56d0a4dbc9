#pragma once
// Start-up and process life: the command-line option, the data folder, the
// one-instance lock with the open-window signal, the settings, the runtime,
// the window shell, and the teardown when the GUI loop ends. All of it runs
// on the main thread; the runtime below lists the threads it starts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "desktop/widgets.hpp"
#include "platform/status_item.hpp"
#include "platform/secret_store.hpp"
#include "platform/shell.hpp"

namespace app {

// The runtime of the process: it owns the thread of the one long-running
// task (the worker) and the SQL client's helper threads. The SQL client
// starts one helper per driver call (connect, statement, cancel), so that the
// worker can give up on a call at its deadline or on stop; a helper given up
// on ends with the driver's own time-out. Each SQL connection also runs a
// thread of its own for its TLS relay. The libraries keep threads of their own.
class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { shutdown(); }

  // Starts the task on its own thread; the task returns when its stop token
  // asks it to. Fails when a task runs already or no thread can be made.
  common::Status spawn(std::function<void(std::stop_token)> task);
  // Asks the task to stop and waits until it has returned, then waits up to
  // `ambrova::HelperThreads::exit_wait` for SQL helpers still inside the driver.
  void shutdown();

  // The owner of the SQL helper threads, for the task's connections.
  [[nodiscard]] ambrova::HelperThreads& sql_helpers() { return sql_helpers_; }

 private:
  // Declared first: dropped last, after the task that uses it.
  ambrova::HelperThreads sql_helpers_;
  std::jthread task_;
};

// What the test build of the program changes; the shipped program passes nothing.
struct ProgramSeams {
  std::optional<auth::ClientOptions> client_options;  // the service origin and its roots
  std::function<void(const desktop::WidgetRecord&)> on_drawn;  // where widgets were drawn
  std::optional<platform::PageNetwork> page_network;  // how the Yandex page reaches the tests
  std::optional<std::vector<std::uint16_t>> port_candidates;  // where the setup looks for SQL Server
  std::optional<std::chrono::milliseconds> cycle_period;  // of the worker's cycle, in place of a minute
};

// The whole process after `int main`: `args` are the process arguments
// without the program path. Ok ends with status 0, an error with status 1.
common::Status run(std::span<const char* const> args, ProgramSeams seams = {});

// What the window gets besides the runtime, client, settings and data folder.
struct WindowSeams {
  platform::StatusItemHost* tray_host = nullptr;  // nothing: no tray
  std::function<void(const desktop::WidgetRecord&)> on_drawn;
  std::optional<std::vector<std::uint16_t>> port_candidates;  // nothing: the standard port
  std::optional<std::chrono::milliseconds> cycle_period;  // nothing: the worker's own
};

// The one-time callback of the window shell: the window logic for the new window.
common::Result<std::unique_ptr<platform::View>> create_app(platform::Shell& shell, Runtime& runtime,
                                                           auth::HttpClient client,
                                                           config::Settings settings,
                                                           std::filesystem::path data_dir,
                                                           bool background, WindowSeams seams);

// Removes the autostart entry, both keychain entries and the data folder,
// refusing while an instance runs; stops at the first failure.
common::Status uninstall_cleanup(platform::SecretStore& keychain);

}  // namespace app
