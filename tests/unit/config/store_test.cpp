/*
 * Checks loading and saving of the local JSON files on real temporary folders, down to the exact
 * error text a caller gets. A helper turns a result into its message, where an empty string means
 * success, so one comparison covers both failure and wording. Save tests then read the target back
 * and count temporary files, since a failed save has to leave the old content alone. Write
 * failures run in a forked child, because a lowered file size limit would otherwise stay with the
 * test process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.hpp"
#include "exchange/state.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::count_temp_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::size_t limit = 8'388'608;

std::string message(const common::Status& status) { return status ? "" : status.error().message; }
template <class T>
std::string message(const common::Result<T>& result) {
  return result ? "" : result.error().message;
}

// A JSON string whose file text is exactly `size` bytes.
std::string string_of_text_size(std::size_t size) { return std::string(size - 2, 'a'); }

TEST(LocalStore, MissingFileOrFolderGivesTheEmptyValue) {
  TempDir dir;
  auto settings = config::load_json<config::Settings>(dir / "settings.json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, config::Settings{});
  auto text = config::load_json<std::string>(dir / "no-folder" / "published.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST(LocalStore, LoadFailuresHaveTheirMessages) {
  TempDir dir;
  // A file that exists with zero bytes is not treated as missing: it holds no JSON value, so it is
  // corrupt.
  write_file(dir / "empty.json", "");
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(message(config::load_json<std::string>(dir / "empty.json")),
            "Повреждён файл настроек или состояния обмена");
  EXPECT_EQ(message(config::load_json<std::string>(dir / "folder.json")),
            "Не удалось прочитать локальный файл");
  // The length 8 keeps the zero byte inside the path. Without it the literal would end at "bad", a
  // missing file, and load as empty.
  EXPECT_EQ(message(config::load_json<std::string>(std::string("bad\0name", 8))),
            "Не удалось прочитать настройки или состояние обмена");
}

// Each of the four stored types, loaded from `path`: its message, or "" when it loads.
std::vector<std::pair<const char*, std::string>> load_each(const std::filesystem::path& path) {
  return {{"settings", message(config::load_json<config::Settings>(path))},
          {"links", message(config::load_json<config::ProductLinks>(path))},
          {"published links", message(config::load_json<std::string>(path))},
          {"exchange state", message(config::load_json<exchange::State>(path))}};
}

TEST(LocalStore, AFileThatIsNotRegularIsRefusedWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that has no writer for reading blocks unless told not to;
  // the test would hang here without that.
  for (const auto& [type, text] : load_each(fifo)) {
    EXPECT_EQ(text, "Не удалось прочитать локальный файл") << type;
  }
  // Reading this device gives zero bytes, which would earn the corrupt message like empty.json;
  // the read message shows that the kind of file decides first.
  EXPECT_EQ(message(config::load_json<config::Settings>("/dev/null")),
            "Не удалось прочитать локальный файл");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(LocalStore, DeeplyNestedValuesAreRefusedAsCorrupt) {
  TempDir dir;
  const auto path = dir / "file.json";
  // The brackets balance, so the text is not refused for being cut short. A recursive parser
  // without a depth limit would use stack for all 100,000 levels.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Unknown keys are skipped in the links file, so only the depth can refuse it.
  for (const std::string& text :
       {deep, R"({"mapping":)" + deep + "}",
        R"({"mapping":{},"excluded":[],"auto":false,"note":)" + deep + "}",
        R"({"scope":"x","history":{"note":)" + deep + "}}"}) {
    write_file(path, text);
    for (const auto& [type, result] : load_each(path)) {
      EXPECT_EQ(result, "Повреждён файл настроек или состояния обмена") << type << " " << text.substr(0, 40);
    }
  }
}

TEST(LocalStore, SizeLimitIsExactForLoadAndSave) {
  TempDir dir;
  // The helper leaves room for the two quotes added here: 8,388,606 letters and 2 quotes make
  // 8,388,608 bytes, exactly the limit.
  write_file(dir / "at.json", "\"" + string_of_text_size(limit) + "\"");
  write_file(dir / "over.json", "\"" + string_of_text_size(limit + 1) + "\"");
  EXPECT_TRUE(config::load_json<std::string>(dir / "at.json"));
  EXPECT_EQ(message(config::load_json<std::string>(dir / "over.json")), "Локальный файл превысил лимит");

  const auto target = dir / "target.json";
  write_file(target, "\"old\"");
  // save_json adds the quotes itself, so the bare string is passed: 8,388,607 letters become
  // 8,388,609 bytes, one too many.
  EXPECT_EQ(message(config::save_json(target, string_of_text_size(limit + 1))),
            "Локальный файл превысил лимит");
  EXPECT_EQ(read_file(target), "\"old\"");
  EXPECT_EQ(count_temp_files(dir.path()), 0);
  ASSERT_TRUE(config::save_json(target, string_of_text_size(limit)));
  EXPECT_EQ(std::filesystem::file_size(target), limit);
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(LocalStore, FailedSavesLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A folder cannot be replaced by a file, so this save fails at the replacement, and its
  // temporary file must still go.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(message(config::save_json(dir / "folder.json", std::string("x"))), "Не удалось заменить файл");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.json"));
  EXPECT_EQ(message(config::save_json(dir / "missing" / "a.json", std::string("x"))),
            "Не удалось подготовить файл");
  EXPECT_EQ(message(config::save_json(std::filesystem::path("/"), std::string("x"))), "Не найдена папка файла");
  EXPECT_EQ(message(config::save_json(std::filesystem::path(), std::string("x"))), "Не найдена папка файла");
  // 0xC3 opens a two-byte UTF-8 sequence that never continues, so the string is not valid text.
  EXPECT_EQ(message(config::save_json(dir / "bad.json", std::string("\xC3"))), "Не удалось записать файл");
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

// Runs `save` in a child whose files may not grow past `limit` bytes (none
// for RLIM_INFINITY): it must fail with the write message, and the target
// keep its "{}" with no temporary file left beside it.
void expect_write_refused(const std::filesystem::path& target, rlim_t limit,
                          const std::function<common::Status()>& save) {
  write_file(target, "{}");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Passing the limit raises SIGXFSZ, which by default kills the process. Ignored, the write
    // fails with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // This `limit` is the parameter, which hides the 8 MiB constant of the same name.
    rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    auto saved = save();
    // Success or any other message gives 1. _exit skips exit handlers and buffer flushing, which
    // would repeat the parent's pending output.
    _exit(!saved && saved.error().message == "Не удалось записать файл" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(count_temp_files(target.parent_path()), 0);
}

TEST(LocalStore, WriteCutShortByFileSizeLimitLeavesTargetUnchanged) {
  TempDir dir;
  const auto target = dir / "settings.json";
  expect_write_refused(target, 100, [&] { return config::save_json(target, std::string(10'000, 'x')); });
}

// Settings whose text is a few times the pieces a save writes, with a label
// near the end (after the first pieces went to the file) as given.
config::Settings long_settings(const std::string& last_label) {
  config::Settings settings;
  for (std::int32_t id = 1; id <= 5'000; ++id) {
    const auto n = static_cast<std::uint64_t>(id);
    // The padding alone gives about 3,000,000 bytes; ids, keys and the words take the text over
    // the 3,145,728 that the test below asks for.
    settings.mapping[id] = {n, n + 100'000, "Товар " + std::to_string(id) + std::string(600, 'x')};
  }
  settings.mapping[5'000].label = last_label;
  return settings;
}

TEST(LocalStore, ALongTextGoesToTheFileWholeInItsPieces) {
  TempDir dir;
  const auto settings = long_settings("последний");
  const auto text = config::detail::pretty_text(settings);
  ASSERT_TRUE(text.has_value());
  ASSERT_GT(text->size(), std::size_t{3} << 20);
  ASSERT_TRUE(config::save_json(dir / "settings.json", settings));
  EXPECT_EQ(read_file(dir / "settings.json"), *text);
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

// A text found not UTF-8, or a write refused, after pieces of the text were
// written: the save fails, the target keeps its bytes, no temporary file stays.
TEST(LocalStore, ALongTextFailingLateLeavesTheTarget) {
  struct Case {
    const char* name;
    std::string label;
    rlim_t file_size_limit;  // RLIM_INFINITY: none
  };
  // With no size limit only the bad byte can stop the first save; in the second the text is valid
  // and 102,400 bytes run out long before its end.
  const Case cases[] = {
      {"not UTF-8 near the end", "\xC3", RLIM_INFINITY},
      {"the file may not grow past 100 KiB", "последний", 100 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "settings.json";
    expect_write_refused(target, c.file_size_limit, [&] { return config::save_json(target, long_settings(c.label)); });
  }
}

TEST(LocalStore, ReplacedFileEndsOwnerOnly) {
  TempDir dir;
  const auto target = dir / "settings.json";
  // The old file starts readable by others, so 0600 afterwards shows that its mode is not carried
  // over.
  write_file(target, "{}");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(config::save_json(target, config::Settings{}));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LocalStore, ControlCharactersAreEscapedAndReadBack) {
  TempDir dir;
  config::Settings settings;
  // The literal is split because a hex escape takes all the hex digits that follow: "\x01d" would
  // be the one character 0x1D.
  settings.sql_db = "a\nb\tc\x01" "d";
  ASSERT_TRUE(config::save_json(dir / "s.json", settings));
  EXPECT_NE(read_file(dir / "s.json").find(R"("sql_db": "a\nb\tc\u0001d")"), std::string::npos);
  auto back = config::load_json<config::Settings>(dir / "s.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sql_db, settings.sql_db);
}

}  // namespace
