/*
 * Wraps a GIO file monitor so that a callback runs when a file appears at a path. The monitor's
 * "changed" signal reaches a static handler, which passes on only creations and moves into place.
 * The signal holds a raw pointer to the Monitor, which therefore lives on the heap and keeps its
 * address when the FileWatch is moved.
 */
#include "platform/file_watch.hpp"

#include <gio/gio.h>

#include "platform/glib_owner.hpp"

namespace platform {

// The monitor and its callback; the signal handler goes with the monitor.
struct FileWatch::Monitor {
  std::function<void()> on_created;
  ObjectOwner<GFileMonitor> monitor;

  static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
    if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) {
      static_cast<Monitor*>(self)->on_created();
    }
  }

  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor() {
    if (!monitor) return;
    // Disconnected first, so that a monitor still referenced elsewhere cannot call into the
    // destroyed object.
    g_signal_handlers_disconnect_by_data(monitor.get(), this);
    g_file_monitor_cancel(monitor.get());
  }
};

common::Result<FileWatch> FileWatch::created(const std::filesystem::path& path,
                                             std::function<void()> on_created) {
  auto watch = std::make_unique<Monitor>();
  watch->on_created = std::move(on_created);
  const ObjectOwner<GFile> file(g_file_new_for_path(path.c_str()));
  // Without the moves flag GIO does not send MOVED_IN, which on_changed relies on.
  watch->monitor.reset(g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
  if (!watch->monitor) return common::fail("Не удалось следить за файлом");
  g_signal_connect(watch->monitor.get(), "changed", G_CALLBACK(&Monitor::on_changed), watch.get());
  return FileWatch(std::move(watch));
}

FileWatch::FileWatch(std::unique_ptr<Monitor> monitor) : monitor_(std::move(monitor)) {}
FileWatch::FileWatch(FileWatch&&) noexcept = default;
FileWatch& FileWatch::operator=(FileWatch&&) noexcept = default;
FileWatch::~FileWatch() = default;

}  // namespace platform
