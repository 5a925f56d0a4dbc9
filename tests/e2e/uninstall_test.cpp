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

  // A data folder and an autostart entry for the clean-up to remove.
  void make_traces() {
    std::filesystem::create_directories(data());
    write_file(data() / "settings.json", "{}");
    std::filesystem::create_directories(autostart_entry().parent_path());
    write_file(autostart_entry(), "[Desktop Entry]\n");
  }

  // The start of a command line that runs the rest on a private session bus
  // that starts nothing on demand, so no Secret Service is on it.
  std::string bus_without_services() {
    write_file(root_ / "bus.conf",
               "<busconfig><type>session</type><listen>unix:tmpdir=" + root_.path().string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    return "dbus-run-session --config-file=" + (root_ / "bus.conf").string() + " --";
  }

  // Runs the clean-up after `prefix` (which ends in a command that runs its
  // arguments, like env); the clean-up's own output and its status.
  std::string run_cleanup(const std::string& prefix) {
    // No XDG_CONFIG_HOME: the entry to remove is the one under the test's home.
    const std::string command =
        "cd " + root_.path().string() + " && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" + home_.string() +
        " timeout 60 " + prefix + " sh -c 'exec \"$0\" --uninstall-cleanup >cleanup.out 2>&1' " +
        TARVIK_PROGRAM + " 2>/dev/null; echo \"status $?\"";
    std::string status;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return status;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) status += buffer;
    ::pclose(pipe);
    return read_file(root_ / "cleanup.out") + status;
  }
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

// Without a Secret Service nothing can be stored in one: the two keychain
// steps count as done and the data folder goes.
TEST_F(UninstallTest, WithoutASecretServiceTheKeychainStepsCountAsDone) {
  const std::string empty_runtime = (root_ / "runtime").string();
  std::filesystem::create_directories(empty_runtime);
  struct Case {
    const char* name;
    std::string prefix;
  };
  const Case cases[] = {
      {"no session bus", "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR=" + empty_runtime},
      {"nothing at the bus address", "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
      {"a bus without a Secret Service", bus_without_services() + " env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_traces();
    EXPECT_EQ(run_cleanup(c.prefix), "status 0\n");
    EXPECT_FALSE(std::filesystem::exists(data()));
    EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  }
}

// A Secret Service that is there but refuses: the data folder stays for the next attempt.
TEST_F(UninstallTest, RefusingKeychainStopsBeforeTheDataFolder) {
  make_traces();
  const std::string ready = (root_ / "ready").string();
  const std::string fake = std::string(TARVIK_TEST_BINARY_DIR) + "/fake_secret_service";
  const std::string start_fake = fake + " refusing >" + ready + " & n=0; while ! grep -q ready " +
                                 ready + "; do n=$((n+1)); [ $n -gt 200 ] && exit 7; sleep 0.05; done; ";
  EXPECT_EQ(run_cleanup(bus_without_services() + " sh -c '" + start_fake + "exec \"$@\"' sh"),
            "Error: \"Диспетчер учётных данных недоступен\"\nstatus 1\n");
  // The entry went first; the data folder stays for the next attempt.
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  EXPECT_TRUE(std::filesystem::exists(data() / "settings.json"));
}

}  // namespace
