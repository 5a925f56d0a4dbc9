/*
 * Starts a program with its own home folder, collects its output and exit status, and offers
 * checks on the locks and files it leaves. Output goes to files that are read once the process has
 * ended and removed with the Program object. running() is the one place that notices a normal end
 * and stores the wait status, which wait_for() and the destructor rely on. The lock helpers use
 * flock, so they work between processes.
 */
#include "e2e/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace e2e {

namespace {

std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The program's folders follow HOME alone, where e2e::data_dir finds them.
    if (text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
        text.starts_with("XDG_DATA_HOME=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.emplace_back("NO_AT_BRIDGE=1");  // no accessibility bus for a test window
  env.emplace_back("GDK_BACKEND=x11");
  return env;
}

// The result points into the given strings, so they must outlive it and stay unchanged until the
// spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Program::Program(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::filesystem::path& file)
    : Program(home, args, file, {}) {}

Program::Program(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::filesystem::path& file, const std::vector<std::string>& extra) {
  // Counts the starts in this test process, so two programs with the same home get separate files:
  // program-1.out, then program-2.out.
  static int serial = 0;
  // The output goes beside the home folder, which the tests keep inside a temporary folder.
  const std::string stem = (home.parent_path() / "program-").string() + std::to_string(++serial);
  out_ = stem + ".out";
  err_ = stem + ".err";
  std::vector<std::string> argv_texts{file.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto env_texts = child_environment(home);
  env_texts.insert(env_texts.end(), extra.begin(), extra.end());
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files, unlike pipes, never fill up and block a child whose output nobody reads while it runs.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // Once the end was stored the child is already reaped, and its id may belong to another process,
  // so it must not be signalled.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code error;
  std::filesystem::remove(out_, error);
  std::filesystem::remove(err_, error);
}

Outcome Program::collect(int wait_status) {
  Outcome outcome;
  // An exit with 3 gives 3; an end by a signal gives -1.
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  outcome.out = testing_support::read_file(out_);
  outcome.err = testing_support::read_file(err_);
  return outcome;
}

bool Program::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs. When it returns the id the child is
  // reaped and cannot be waited for again, so the status is kept.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = status;
    return false;
  }
  return true;
}

std::optional<Outcome> Program::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  // The process is checked before the clock, so one that has already ended is reported even with a
  // limit of zero. After a time-out it keeps running and may be waited for again.
  while (running()) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return collect(*ended_);
}

Outcome run(const std::filesystem::path& home, const std::vector<std::string>& args) {
  Program program(home, args);
  auto outcome = program.wait_for(std::chrono::seconds(30));
  // After 30 seconds the result is an empty outcome with status -1, and the destructor kills the
  // process.
  return outcome ? *outcome : Outcome{};
}

std::filesystem::path data_dir(const std::filesystem::path& home) {
  return home / ".local" / "share" / "Tarvik.Ambrova";
}

HeldLock::HeldLock(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would hold
  // the lock after this object is gone.
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
  // Closing the only descriptor of this open file also drops its lock.
  if (fd_ >= 0) ::close(fd_);
}

bool lock_is_free(const std::filesystem::path& file) {
  // The file is not created here, so a missing one gives false. The lock belongs to each separate
  // open, so one held by a HeldLock in this same process is seen too.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto relative = std::filesystem::relative(it->path(), folder).string();
    // Folders get a marker in place of content, so a new empty folder also shows as a change.
    files.emplace_back(relative, it->is_regular_file() ? testing_support::read_file(it->path())
                                                       : std::string("<folder>"));
  }
  // Directory order is unspecified; sorting lets two snapshots be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace e2e
