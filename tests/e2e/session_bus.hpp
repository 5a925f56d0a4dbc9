#pragma once
// A private D-Bus session bus for one test (the test process and the
// programs it starts use it through DBUS_SESSION_BUS_ADDRESS), and the
// tests' own StatusNotifierWatcher on it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

class SessionBus {
 public:
  SessionBus();  // a fresh dbus-daemon; address() is empty when it failed
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();  // stops the daemon and puts the old address back

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::optional<std::string> previous_;
};

// The watcher, registered items logged to `log`; ready() once it owns its name.
class Watcher {
 public:
  explicit Watcher(const std::filesystem::path& log);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs a command through the shell on the current session bus; its standard output.
std::string shell_output(const std::string& command);

// The bus name of the first item the watcher logged to `log`; empty while none registered.
std::string registered_item(const std::filesystem::path& log);
// Sends dbusmenu's "clicked" event to the item's menu entry with `label`;
// false when the menu has no such entry.
bool click_menu_item(const std::string& item, const std::string& label);

}  // namespace e2e
