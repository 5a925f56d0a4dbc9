// "--uninstall-cleanup" of the built program, against a real keyring in a
// private D-Bus session where it must reach the keychain.

#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/program.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::read_file;
using testing_support::write_file;

const std::string keychain_tool = std::string(TARVIK_TEST_BINARY_DIR) + "/keychain_tool";

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
  }

  // Runs `script` in a fresh D-Bus session with an unlocked keyring of its own;
  // $TOOL is the keychain tool, $PROGRAM the connector. Returns standard output.
  std::string in_keyring_session(const std::string& script) {
    const std::string sandbox = root_.path().string();
    write_file(root_ / "script.sh",
               "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || "
               "exit 9\n" + script);
    const std::string command =
        "cd " + sandbox + " && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" + home_.string() +
        " XDG_RUNTIME_DIR=" + sandbox +
        " TOOL=" + keychain_tool + " PROGRAM=" + TARVIK_PROGRAM +
        " timeout 60 dbus-run-session -- sh " + sandbox + "/script.sh 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

  std::filesystem::path data() const { return e2e::data_dir(home_); }
  std::filesystem::path autostart_entry() const {
    return home_ / ".config" / "autostart" / "ru.tarvik.ambrova.desktop";
  }

  testing_support::TempDir root_;
  std::filesystem::path home_;
};

TEST_F(UninstallTest, RefusesWhileAnInstanceRunsAndRemovesNothing) {
  std::filesystem::create_directories(data());
  write_file(data() / "settings.json", "{}");
  std::filesystem::create_directories(autostart_entry().parent_path());
  write_file(autostart_entry(), "[Desktop Entry]\n");
  e2e::HeldLock lock(data() / "instance.lock");
  ASSERT_TRUE(lock.held());
  const auto before = e2e::snapshot(home_);

  const auto outcome = e2e::run(home_, {"--uninstall-cleanup"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: \"Закройте Tarvik.Connector перед удалением\"\n");
  EXPECT_EQ(e2e::snapshot(home_), before);
}

TEST_F(UninstallTest, RemovesTheDataFolderTheAutostartEntryAndBothSecrets) {
  std::filesystem::create_directories(data() / "diagnostics" / "7");
  write_file(data() / "settings.json", "{}");
  write_file(data() / "instance.lock", "");
  write_file(data() / "diagnostics" / "7" / "exchange-0.log", "{}\n");
  std::filesystem::create_directory_symlink(home_, data() / "link-to-home");
  std::filesystem::create_directories(autostart_entry().parent_path());
  write_file(autostart_entry(), "[Desktop Entry]\n");
  write_file(home_ / "keep.txt", "not ours");

  const std::string out = in_keyring_session(
      "$TOOL write jwt-session session-text && $TOOL write sql-password p4ss || exit 8\n"
      "$PROGRAM --uninstall-cleanup >program.out 2>program.err; echo \"status $?\"\n"
      "$TOOL read jwt-session; $TOOL read sql-password\n");
  EXPECT_EQ(out, "status 0\nnot_found\nnot_found\n");
  EXPECT_EQ(read_file(root_ / "program.out"), "");
  EXPECT_EQ(read_file(root_ / "program.err"), "");
  EXPECT_FALSE(std::filesystem::exists(data()));
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  // The symbolic link went, not what it pointed to.
  EXPECT_EQ(read_file(home_ / "keep.txt"), "not ours");
  EXPECT_TRUE(std::filesystem::exists(data().parent_path()));
}

TEST_F(UninstallTest, SucceedsOnAnAccountWhereTheConnectorNeverRan) {
  const std::string out = in_keyring_session(
      "$PROGRAM --uninstall-cleanup >program.out 2>program.err; echo \"status $?\"\n");
  EXPECT_EQ(out, "status 0\n");
  EXPECT_EQ(read_file(root_ / "program.err"), "");
  EXPECT_FALSE(std::filesystem::exists(data()));
  EXPECT_FALSE(std::filesystem::exists(home_ / ".config"));
}

TEST_F(UninstallTest, UnreachableKeychainStopsBeforeTheDataFolder) {
  std::filesystem::create_directories(data());
  write_file(data() / "settings.json", "{}");
  std::filesystem::create_directories(autostart_entry().parent_path());
  write_file(autostart_entry(), "[Desktop Entry]\n");
  // No XDG_CONFIG_HOME: the entry to remove is the one under the test's home.
  const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME "
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus HOME=" +
                              home_.string() + " " + TARVIK_PROGRAM +
                              " --uninstall-cleanup 2>&1; echo \"status $?\"";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  EXPECT_EQ(out, "Error: \"Диспетчер учётных данных недоступен\"\nstatus 1\n");
  // The entry went first; the data folder stays for the next attempt.
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  EXPECT_TRUE(std::filesystem::exists(data() / "settings.json"));
}

}  // namespace
