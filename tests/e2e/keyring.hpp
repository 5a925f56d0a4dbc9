#pragma once
// A real Secret Service for one test: gnome-keyring-daemon on the current
// session bus (a test's SessionBus), its unlocked login keyring kept in a
// folder of the test, and entries written the way the connector reads them.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace e2e {

class Keyring {
 public:
  // Starts the daemon with its files under `folder`; ready() once it owns
  // org.freedesktop.secrets on the bus.
  explicit Keyring(const std::filesystem::path& folder);
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  ~Keyring();  // stops the daemon

  [[nodiscard]] bool ready() const { return ready_; }
  // Writes one entry of the connector's service through tests/programs/keychain_tool.
  bool write(const std::string& account, const std::string& value);
  // The entry's value, "not_found" or "failed".
  std::string read(const std::string& account);

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace e2e
