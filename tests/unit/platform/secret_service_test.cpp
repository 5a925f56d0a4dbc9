#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.hpp"

namespace {

const std::string probe = std::string(TARVIK_TEST_BINARY_DIR) + "/secret_service_probe";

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

}  // namespace
