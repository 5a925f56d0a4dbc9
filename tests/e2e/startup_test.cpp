// Start-up of the built program up to the window: settings that refuse,
// a second instance while another process holds the lock, the modes of what
// it makes, what a killed run left, and the end on a signal.

#include <gtest/gtest.h>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/program.hpp"
#include "e2e/x11_window.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Runs the built program against a temporary home folder and checks its exit status, its exact
// error text and what it leaves on disk. SetUp creates the data folder first, so a test can put a
// bad settings file, a FIFO, a directory or a held lock in place before the program starts. Cases
// that should end by themselves use e2e::run, while the FIFO cases use e2e::Program with a time
// limit, because a blocking open would otherwise hang the test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    data_ = e2e::data_dir(home_);
    std::filesystem::create_directories(data_);
  }

  testing_support::TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path data_;
};

TEST_F(StartupTest, InvalidSettingsEndStartUpWithTheStoreMessage) {
  // Both texts are well-formed JSON, so the refusal comes from their content. The file must also
  // keep its exact text afterwards.
  for (const std::string settings : {R"({"x":1})", R"({"source":"1c"})"}) {
    SCOPED_TRACE(settings);
    write_file(data_ / "settings.json", settings);
    const auto outcome = e2e::run(home_, {});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: \"Повреждён файл настроек или состояния обмена\"\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_file(data_ / "settings.json"), settings);
  }
}

TEST_F(StartupTest, AFifoInPlaceOfTheSettingsIsRefusedWithoutWaiting) {
  const auto fifo = data_ / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  e2e::Program program(home_, {});
  // A plain open of a FIFO for reading blocks until a writer appears, so the wait is bounded.
  auto outcome = program.wait_for(std::chrono::seconds(10));
  if (!outcome) {
    // Free a program stuck in the open, so that it can be ended.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    FAIL() << "start-up still waits in the open of the FIFO";
  }
  EXPECT_EQ(outcome->status, 1);
  EXPECT_EQ(outcome->err, "Error: \"Не удалось прочитать локальный файл\"\n");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(StartupTest, AFifoInPlaceOfTheLockFileIsRefusedWithoutWaiting) {
  const auto fifo = data_ / "instance.lock";
  for (const bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader holds the FIFO open" : "no reader");
    // The second round needs a new FIFO: mkfifo fails with EEXIST while the first one is still
    // there.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader the open for writing succeeds at once: only the file's
    // type can refuse it then.
    const int reader = with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(reader >= 0, with_reader);
    e2e::Program program(home_, {});
    auto outcome = program.wait_for(std::chrono::seconds(10));
    // The reader stays open until the wait is over, so it covers the program's whole start.
    if (reader >= 0) ::close(reader);
    if (!outcome) {
      // Free a program stuck in the open, so that it can be ended.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "start-up still runs with a FIFO as its lock file";
      // Goes on to the next round, so a failure without a reader doesn't hide the result with one.
      continue;
    }
    EXPECT_EQ(outcome->status, 1);
    // Code 6 is ENXIO, which a non-blocking open for writing gives on a FIFO without a reader. The
    // same text is expected with a reader.
    EXPECT_EQ(outcome->err,
              "Error: Os { code: 6, kind: Uncategorized, message: \"No such device or address\" }\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_FALSE(std::filesystem::exists(data_ / "open-window"));
  }
}

TEST_F(StartupTest, SecondStartByHandLeavesTheOpenWindowSignal) {
  e2e::HeldLock lock(data_ / "instance.lock");
  ASSERT_TRUE(lock.held());
  const auto outcome = e2e::run(home_, {});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(std::filesystem::is_regular_file(data_ / "open-window"));
  // The signal is the file's presence alone; it carries no content.
  EXPECT_EQ(std::filesystem::file_size(data_ / "open-window"), 0u);

  // The running window has not taken the signal yet: still a success.
  const auto again = e2e::run(home_, {});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(std::filesystem::exists(data_ / "open-window"));
}

TEST_F(StartupTest, SecondStartInTheBackgroundChangesNothing) {
  write_file(data_ / "settings.json", R"({"enabled":true})");
  e2e::HeldLock lock(data_ / "instance.lock");
  ASSERT_TRUE(lock.held());
  // Taken after the settings and the lock are in place, so a difference can only come from the
  // second start.
  const auto before = e2e::snapshot(home_);
  const auto outcome = e2e::run(home_, {"--background"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(e2e::snapshot(home_), before);
}

TEST_F(StartupTest, DataFolderThatCannotBeMadeGivesItsMessage) {
  // SetUp's folders must go first, since a regular file can't take the place of a directory.
  std::filesystem::remove_all(home_ / ".local");
  write_file(home_ / ".local", "a file where the folder belongs");
  const auto outcome = e2e::run(home_, {});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: \"Не удалось создать папку приложения\"\n");
}

TEST_F(StartupTest, LockFileThatCannotBeOpenedGivesTheOsError) {
  // Opening a directory for writing fails with EISDIR, code 21 on Linux.
  std::filesystem::create_directory(data_ / "instance.lock");
  const auto outcome = e2e::run(home_, {});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
}

}  // namespace

namespace {

TEST_F(StartupTest, WindowThatCannotOpenEndsWithTheShellsErrorAndFreesTheLock) {
  // The shell merges the error output into the pipe and then echoes the exit status, so one
  // comparison covers both.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY GDK_BACKEND=x11 HOME='" +
                              home_.string() + "' " + TARVIK_PROGRAM + " 2>&1; echo \"status $?\"";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  EXPECT_EQ(out, "Error: \"Не удалось открыть окно: нет дисплея\"\nstatus 1\n");
  EXPECT_TRUE(e2e::lock_is_free(data_ / "instance.lock"));
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The process umask while it lives; a program started meanwhile inherits it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The program's private SQL client folder: the running program holds it
// open (its lock), so it is found among the process's descriptors.
std::optional<fs::path> private_folder_of(pid_t pid) {
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(it->path(), link_error);
    if (!link_error && target.string().starts_with("/tmp/tarvik-sql-")) return target;
  }
  return std::nullopt;
}

// A folder "/tmp/tarvik-sql-" + 6 characters made by the test, removed at the end.
class TmpFolder {
 public:
  TmpFolder() {
    std::string pattern = "/tmp/tarvik-sql-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TmpFolder(const TmpFolder&) = delete;
  TmpFolder& operator=(const TmpFolder&) = delete;
  ~TmpFolder() {
    if (lock_ >= 0) ::close(lock_);
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  // Holds the folder's flock, as a running program does.
  bool lock() {
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  }
  // Puts a symbolic link to `target` in the folder's place.
  void become_link_to(const fs::path& target) {
    fs::remove(path_);
    fs::create_directory_symlink(target, path_);
  }

 private:
  fs::path path_;
  int lock_ = -1;
};

class RunningProgramTest : public StartupTest {
 protected:
  void SetUp() override {
    if (!x11_.connected()) GTEST_SKIP() << "no X display";
    StartupTest::SetUp();
  }

  // Waits until the window shows and the worker has written its first line.
  void wait_until_running(const e2e::Program& program, const fs::path& data) {
    ASSERT_TRUE(e2e::eventually([&] {
      auto window = x11_.window_of(program.pid());
      return window && window->viewable && fs::exists(data / "diagnostics/0/exchange-0.log");
    }, 20s));
  }

  e2e::X11 x11_;
};

TEST_F(RunningProgramTest, UnderUmaskZeroEveryFileAndFolderOfTheProgramIsOwnerOnly) {
  // A fresh home: the program makes ~/.local and everything below it.
  const fs::path home = root_ / "fresh";
  fs::create_directory(home);
  const fs::path data = e2e::data_dir(home);
  std::optional<e2e::Program> program;
  {
    ScopedUmask mask(0);
    program.emplace(home, std::vector<std::string>{});
  }
  wait_until_running(*program, data);

  const std::vector<std::pair<fs::path, unsigned>> rows{
      {home / ".local", 0700},
      {home / ".local/share", 0700},
      {data, 0700},
      {data / "instance.lock", 0600},
      {data / "diagnostics", 0700},
      {data / "diagnostics/0", 0700},
      {data / "diagnostics/0/exchange-0.log", 0600},
  };
  for (const auto& [path, mode] : rows) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(mode_of(path), mode);
  }
  const auto sql_folder = private_folder_of(program->pid());
  ASSERT_TRUE(sql_folder);
  EXPECT_EQ(mode_of(*sql_folder), 0700u);
  ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
  auto outcome = program->wait_for(20s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 0);
}

TEST_F(StartupTest, UnderUmaskZeroTheOpenWindowSignalIsOwnerOnly) {
  e2e::HeldLock lock(data_ / "instance.lock");
  ASSERT_TRUE(lock.held());
  ScopedUmask mask(0);
  const auto outcome = e2e::run(home_, {});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(mode_of(data_ / "open-window"), 0600u);
}

TEST_F(RunningProgramTest, TerminateAndInterruptEndTheProgramAsItsQuitDoes) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    e2e::Program program(home_, {});
    wait_until_running(program, data_);
    const auto sql_folder = private_folder_of(program.pid());
    ASSERT_TRUE(sql_folder);
    ASSERT_TRUE(fs::is_directory(*sql_folder));
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    auto outcome = program.wait_for(20s);
    ASSERT_TRUE(outcome) << "the program still runs after the signal";
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->err, "");
    EXPECT_FALSE(fs::exists(*sql_folder));
    EXPECT_TRUE(e2e::lock_is_free(data_ / "instance.lock"));
  }
}

// Without a display the start-up ends at the window, after the clean-up.
bool start_without_display(const fs::path& home) {
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY GDK_BACKEND=x11 HOME='" +
                              home.string() + "' " + TARVIK_PROGRAM + " >/dev/null 2>&1";
  return std::system(command.c_str()) != -1;
}

TEST_F(StartupTest, WhatAKilledRunLeftIsRemovedAtStartUp) {
  // A killed run's private folder, with its configuration and a subfolder.
  TmpFolder stale;
  ASSERT_FALSE(stale.path().empty());
  write_file(stale.path() / "freetds.conf", "[x]\n");
  fs::create_directory(stale.path() / "inner");
  write_file(stale.path() / "inner" / ".tmpAb3xY9", "");
  // A running program's folder, held by its lock.
  TmpFolder running;
  ASSERT_TRUE(running.lock());
  write_file(running.path() / "freetds.conf", "[x]\n");
  // A link of that naming to a folder of the user's: neither goes.
  TmpFolder link;
  const fs::path target = root_ / "target";
  fs::create_directory(target);
  write_file(target / "kept", "kept");
  link.become_link_to(target);
  // Another user's folder (only the superuser can make one; CI runs as root).
  TmpFolder foreign;
  const bool has_foreign = ::geteuid() == 0 && ::chown(foreign.path().c_str(), 65534, 65534) == 0;
  // Temporary files of killed saves and exports, beside files of other names.
  write_file(data_ / ".tmpQw3rT5", "{");
  write_file(data_ / "settings.json", "{}");
  write_file(data_ / "notes.tmp", "kept");
  fs::create_directories(data_ / "diagnostics/7");
  write_file(data_ / "diagnostics/7/.tmp9zZ8yY", "Tarvik");
  write_file(data_ / "diagnostics/7/exchange-0.log", "{}\n");

  ASSERT_TRUE(start_without_display(home_));

  EXPECT_FALSE(fs::exists(stale.path()));
  EXPECT_TRUE(fs::exists(running.path() / "freetds.conf"));
  EXPECT_TRUE(fs::is_symlink(link.path()));
  EXPECT_EQ(read_file(target / "kept"), "kept");
  if (has_foreign) {
    EXPECT_TRUE(fs::is_directory(foreign.path()));
  }
  EXPECT_FALSE(fs::exists(data_ / ".tmpQw3rT5"));
  EXPECT_FALSE(fs::exists(data_ / "diagnostics/7/.tmp9zZ8yY"));
  EXPECT_EQ(read_file(data_ / "settings.json"), "{}");
  EXPECT_EQ(read_file(data_ / "notes.tmp"), "kept");
  EXPECT_EQ(read_file(data_ / "diagnostics/7/exchange-0.log"), "{}\n");
}

TEST_F(StartupTest, StaleFilesOfARunningInstanceAreLeftAlone) {
  // The second start finds the lock held: nothing of the first one's goes.
  write_file(data_ / ".tmpQw3rT5", "{");
  e2e::HeldLock lock(data_ / "instance.lock");
  ASSERT_TRUE(lock.held());
  const auto outcome = e2e::run(home_, {"--background"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(fs::exists(data_ / ".tmpQw3rT5"));
}

TEST_F(StartupTest, TemporaryFilesOfAnInstanceStillStoppingAreLeftAlone) {
  // The last instance has given up the instance lock, but its worker may
  // still be saving: it holds the data folder shared until it has stopped.
  write_file(data_ / ".tmpQw3rT5", "{");
  fs::create_directories(data_ / "diagnostics/7");
  write_file(data_ / "diagnostics/7/.tmp9zZ8yY", "Tarvik");
  const int folder = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const bool held = ::flock(folder, LOCK_SH | LOCK_NB) == 0;
  const bool started = held && start_without_display(home_);
  ::close(folder);
  ASSERT_TRUE(held);
  ASSERT_TRUE(started);
  EXPECT_TRUE(fs::exists(data_ / ".tmpQw3rT5"));
  EXPECT_TRUE(fs::exists(data_ / "diagnostics/7/.tmp9zZ8yY"));
  // Once it has stopped, the next start removes them.
  ASSERT_TRUE(start_without_display(home_));
  EXPECT_FALSE(fs::exists(data_ / ".tmpQw3rT5"));
  EXPECT_FALSE(fs::exists(data_ / "diagnostics/7/.tmp9zZ8yY"));
}

}  // namespace
