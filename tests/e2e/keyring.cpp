/*
 * Runs a secret-service daemon as a child process for the life of one object, and reaches its
 * entries through a helper program run in the shell. The constructor starts the daemon with a
 * changed environment, feeds it a password through a pipe and waits until its name is on the
 * session bus. That bus must therefore be running, and named in the environment, before the object
 * is made. Reads and writes make sense only once ready() is true.
 */
#include "e2e/keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "e2e/session_bus.hpp"
#include "e2e/x11_window.hpp"

extern char** environ;

namespace e2e {

namespace {

const std::string keychain_tool = std::string(TARVIK_TEST_BINARY_DIR) + "/keychain_tool";

// The test's environment with the daemon's folders moved under `folder`, so
// that it never touches the account's own keyring.
std::vector<std::string> daemon_environment(const std::filesystem::path& folder) {
  std::vector<std::string> env;
  // The old entries are left out, not just followed by new ones, because a lookup usually stops at
  // the first match.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=") ||
        text.starts_with("XDG_RUNTIME_DIR=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("HOME=" + folder.string());
  env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + folder.string());
  return env;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote inside closes the text, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool owns_secrets_name() {
  // Any other output, such as none at all when the bus cannot be reached, counts as not owned.
  return shell_output("gdbus call --session --dest org.freedesktop.DBus --object-path / "
                      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets "
                      "2>/dev/null") == "(true,)\n";
}

}  // namespace

Keyring::Keyring(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);  // the daemon refuses a runtime folder others can enter
  int fds[2];
  if (::pipe(fds) != 0) return;
  auto env = daemon_environment(folder);
  // In the foreground the daemon keeps the process id that posix_spawn gives, which the destructor
  // signals and waits for.
  std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                "--components=secrets"};
  std::vector<char*> argv_pointers;
  // These pointers reach into the strings of argv and env, so neither vector may change before the
  // spawn.
  for (auto& text : argv) argv_pointers.push_back(text.data());
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (auto& text : env) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // If the child kept the writing end, it would never see the end of its own input.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid_, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                  env_pointers.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // The password of the new login keyring, then the end of its input.
  if (pid_ > 0) (void)!::write(fds[1], "test", 4);
  ::close(fds[1]);
  ready_ = pid_ > 0 && eventually(owns_secrets_name, std::chrono::seconds(10));
}

Keyring::~Keyring() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting reaps the child and makes sure it has stopped using the folder before the test goes
  // on.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Keyring::write(const std::string& account, const std::string& value) {
  // The echo turns the tool's exit status into text, since only the output comes back here.
  return shell_output(keychain_tool + " write " + quoted(account) + " " + quoted(value) +
                      " && echo written") == "written\n";
}

std::string Keyring::read(const std::string& account) {
  std::string out = shell_output(keychain_tool + " read " + quoted(account));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace e2e
