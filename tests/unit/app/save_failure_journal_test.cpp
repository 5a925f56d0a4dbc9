// A save of a local file that fails: the window keeps the store's fixed
// sentence, the journal line names the file and the system's reason.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "config/config.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;

struct Row {
  std::string name;
  std::function<void(const fs::path& target)> arrange;  // runs in the saving process
  std::string message;
  std::string system_error;
};

// Saves a value of 10,000 bytes over `target` in a child process (a file
// size limit must not reach the test itself) and journals the failure as the
// worker does; true when the save failed with `message`.
bool save_and_journal(const Row& row, const fs::path& data, const fs::path& target) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    row.arrange(target);
    auto saved = config::save_json(target, std::string(10'000, 'x'));
    if (saved) _exit(2);
    diagnostics::Journal(data, 7).failure("exchange-failed", saved.error());
    _exit(saved.error().message == row.message ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SaveFailureJournal, TheLineNamesTheFileAndTheSystemsReason) {
  const std::vector<Row> rows{
      {"a full disk (a file size limit)",
       [](const fs::path&) {
         // Past the limit a write fails with EFBIG instead of ending the process.
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit small{4096, 4096};
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       "Не удалось записать файл", "File too large"},
      {"a folder in the file's place",
       [](const fs::path& target) { fs::create_directory(target); },
       "Не удалось заменить файл", "Is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir data;
    const fs::path target = data / "state-abc.json";
    ASSERT_TRUE(save_and_journal(row, data.path(), target));
    const auto text = testing_support::read_file(data / "diagnostics/7/exchange-0.log");
    ASSERT_FALSE(text.empty());
    const Value line = Value::parse(text);
    EXPECT_EQ(line["event"], "exchange-failed");
    // Only the file's name: the path would carry the user's home folder.
    EXPECT_EQ(line["details"], Value::parse(R"({"file":"state-abc.json","httpStatus":null,)"
                                            R"("reason":"exchange","systemError":")" +
                                            row.system_error + R"("})"));
    EXPECT_EQ(text.find(data.path().string()), std::string::npos);
    EXPECT_EQ(testing_support::count_temp_files(data.path()), 0);
  }
}

TEST(SaveFailureJournal, AFailureOfNoFileKeepsTheTwoKeys) {
  testing_support::TempDir data;
  diagnostics::Journal(data.path(), 7)
      .failure("exchange-failed", common::Error{"API Tarvik: HTTP 502", 0, {}, {}});
  const Value line = Value::parse(testing_support::read_file(data / "diagnostics/7/exchange-0.log"));
  EXPECT_EQ(line["details"], Value::parse(R"({"httpStatus":502,"reason":"tarvik-api"})"));
}

}  // namespace
