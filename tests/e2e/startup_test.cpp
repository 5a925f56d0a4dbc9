// Start-up of the built program up to the window: settings that refuse,
// and a second instance while another process holds the lock.

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/program.hpp"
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
