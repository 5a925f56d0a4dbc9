/*
 * Starts helper processes for a test and talks to the session bus through shell commands.
 * SessionBus and Watcher both start their child with spawn_reading_line, which waits for the
 * child's first line, and both end it with stop(). SessionBus puts its address into the
 * environment of the whole test process, so it has to exist before anything meant to use that bus
 * is started.
 */
#include "e2e/session_bus.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace e2e {

namespace {

// Starts `argv` with standard output on a pipe; reads its first line.
pid_t spawn_reading_line(std::vector<std::string> argv, std::string& line) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
  // The pointers refer to the strings of `argv`, which is taken by value and so outlives the
  // spawn. The list must end with a null pointer.
  std::vector<char*> pointers;
  for (auto& text : argv) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number on failure; pid is set back to -1 so that the read below
  // is skipped and stop() does nothing.
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now, so a child that exits without a newline ends the loop
  // with end of file instead of blocking it. The newline is not stored.
  char c = 0;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return pid;
}

void stop(pid_t pid) {
  // kill() with 0 or -1 would signal a whole process group or every process it may reach, so a
  // failed spawn must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

SessionBus::SessionBus() {
  // Copied, since setenv may invalidate the pointer. No value means the variable was unset, and
  // the destructor then unsets it again.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
  // With --nofork the daemon stays the spawned process, so pid_ is the one to stop.
  pid_ = spawn_reading_line({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                            address_);
  if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
  stop(pid_);
  if (previous_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

Watcher::Watcher(const std::filesystem::path& log) {
  std::string line;
  pid_ = spawn_reading_line({std::string(TARVIK_TEST_BINARY_DIR) + "/sni_watcher", log.string()},
                            line);
  // A watcher that exits early leaves the line empty, which counts as not ready.
  ready_ = line == "ready";
}

Watcher::~Watcher() { stop(pid_); }

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  ::pclose(pipe);
  return out;
}

std::string registered_item(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Without a space, find() gives npos and the whole text is returned; an empty log gives an empty
  // name.
  return text.substr(0, text.find(' '));
}

bool click_menu_item(const std::string& item, const std::string& label) {
  const std::string layout = shell_output(
      "gdbus call --session --dest " + item +
      " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>&1");
  // Items read "(ID, {... 'label': <'TEXT'> ...}, [])"; take the ID before the label.
  const auto at = layout.find("'" + label + "'");
  if (at == std::string::npos) return false;
  // In "(7, {'label': <'Open'>}, [])" the search back from 'Open' finds the parenthesis before 7,
  // and atoi stops at the comma. The quotes in the search keep 'Open' from matching 'Open file'.
  const auto open = layout.rfind('(', at);
  if (open == std::string::npos) return false;
  const int id = std::atoi(layout.c_str() + open + 1);
  shell_output("gdbus call --session --dest " + item +
               " --object-path /MenuBar --method com.canonical.dbusmenu.Event " +
               std::to_string(id) + " clicked '<0>' 0");
  return true;
}

}  // namespace e2e
