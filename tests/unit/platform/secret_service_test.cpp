#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/test_support.hpp"

namespace {

const std::string probe = std::string(TARVIK_TEST_BINARY_DIR) + "/secret_service_probe";
const std::string fake_service = std::string(TARVIK_TEST_BINARY_DIR) + "/fake_secret_service";

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// The real Secret Service: a private D-Bus session with an unlocked keyring in a fresh home.
TEST(SecretServiceStore, StoresReadsReplacesAndDeletesAnItem) {
  testing_support::TempDir home;
  const std::string command =
      "env HOME=" + home.path().string() + " XDG_DATA_HOME=" + home.path().string() +
      "/data XDG_RUNTIME_DIR=" + home.path().string() +
      " timeout 60 dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock "
      "--components=secrets >/dev/null && exec " + probe + "' 2>/dev/null";
  EXPECT_EQ(run(command),
            "entry: ok\n"
            "write: ok\n"
            "read: пароль-1\n"
            "replace: ok p2\n"
            "remove: ok\n"
            "remove again: not_found\n"
            "read after remove: not_found\n");
}

TEST(SecretServiceStore, UnreachableServiceGivesTheMessage) {
  const std::string command =
      "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus timeout 60 " + probe + " 2>/dev/null";
  EXPECT_EQ(run(command), "entry: Хранилище пароля SQL недоступно\n");
}

// A private session bus with no service folder (nothing is started on
// demand) where the fake Secret Service of `mode` owns its name; runs `command`.
std::string with_fake_service(const testing_support::TempDir& dir, const std::string& mode,
                              const std::string& command) {
  testing_support::write_file(
      dir / "bus.conf",
      "<busconfig><type>session</type><listen>unix:tmpdir=" + dir.path().string() +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
          "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
  const std::string ready = (dir / "ready").string();
  return run("cd " + dir.path().string() + " && timeout 30 dbus-run-session --config-file=" +
             (dir / "bus.conf").string() + " -- sh -c '" + fake_service + " " + mode + " >" + ready +
             " & n=0; while ! grep -q ready " + ready +
             "; do n=$((n+1)); [ $n -gt 200 ] && exit 7; sleep 0.05; done; exec " + command +
             "' 2>/dev/null");
}

// A Secret Service that owns its name and never answers: a D-Bus call alone
// would wait 25 s for it. Each call ends soon after the store's stop signal
// (the worker's, raised when the window closes), or at the store's own limit.
TEST(SecretServiceStore, SilentServiceEndsAtTheStopSignalOrTheLimit) {
  for (const std::string how : {"stop 300", "limit 1000"}) {
    SCOPED_TRACE(how);
    testing_support::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(with_fake_service(dir, "silent", probe + " " + how),
              "entry: Хранилище пароля SQL недоступно\nread: failed\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

}  // namespace
