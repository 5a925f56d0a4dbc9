/*
 * Checks the diagnostics journal against real files in a temporary folder. Each record appends one
 * JSON line to exchange-0.log in the cabinet's folder; when the line does not fit, the files shift
 * towards exchange-3.log, and an export joins them oldest first. The fixture's clock is fixed, so
 * whole lines can be compared byte for byte. Failures that could kill or hang the test run are
 * tried in a child process with a file size limit or on a thread with a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using diagnostics::Journal;
using testing_support::count_temp_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The most bytes a file may reach by appending, and also the most an export takes from one file.
constexpr std::uintmax_t limit = 524'288;

// 2024-05-06T07:08:09 UTC plus the given sub-second part.
common::SystemTime at(std::chrono::nanoseconds fraction) {
  using namespace std::chrono;
  // Built from sys_days, so the time is UTC whatever the zone of the machine that runs the test.
  return common::SystemTime(sys_days(year{2024} / May / 6) + hours(7) + minutes(8) + seconds(9) +
                            fraction);
}

Journal::Clock fixed(common::SystemTime time) {
  return [time] { return time; };
}

// Equality of long texts, reported by length and first difference only.
::testing::AssertionResult same(const std::string& actual, const std::string& expected) {
  // The files compared here reach half a megabyte, and EXPECT_EQ would print both texts on a
  // mismatch. When one text is the beginning of the other, the reported byte is the length of the
  // shorter.
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

// The end of every line written with the fixture's clock. Keys are sorted, so time comes last and
// the brace closes the whole object.
const std::string stamp = "\"time\":\"2024-05-06T07:08:09.481Z\"}";

// The folder is declared before the journal because members are initialised in that order and the
// journal takes its path. Creating the journal writes nothing: its folder appears with the first
// record or exported file.
struct JournalTest : ::testing::Test {
  TempDir dir;
  Journal journal{dir.path(), 7, fixed(at(std::chrono::milliseconds(481)))};

  // Index 0 is the file being written, 3 the oldest one kept.
  fs::path file(int index) const {
    return journal.folder() / ("exchange-" + std::to_string(index) + ".log");
  }

  static constexpr std::string_view head = R"({"agent":"Tarvik.Connector/0.0.2","details":{"p":")";
  static std::string tail() { return R"("},"event":"e",)" + stamp; }
  static std::string padding(std::size_t length) {
    // The length must be at least that of head and tail together, or the unsigned subtraction
    // wraps. They take 50 and 49 bytes, so a line of 300 gets 201 fillers.
    return std::string(length - head.size() - tail().size(), 'x');
  }
  // The line, without its line feed, that record_of_length(length) writes.
  static std::string line_of_length(std::size_t length) {
    return std::string(head) + padding(length) + tail();
  }
  // Records one line of exactly `length` bytes before its line feed.
  void record_of_length(std::size_t length) const {
    journal.record("e", Value{{"p", padding(length)}});
  }
};

TEST_F(JournalTest, FirstRecordCreatesTheCabinetFileWithOneExactLine) {
  // The largest cabinet number must appear in the folder name as an unsigned value, not as -1.
  Journal big(dir.path(), UINT64_MAX, fixed(at(std::chrono::milliseconds(481))));
  big.record("connector-started", Value{{"platform", "macos"}});

  const fs::path expected = dir.path() / "diagnostics" / "18446744073709551615" / "exchange-0.log";
  EXPECT_EQ(big.folder(), expected.parent_path());
  EXPECT_EQ(read_file(expected),
            R"({"agent":"Tarvik.Connector/0.0.2","details":{"platform":"macos"},)"
            R"("event":"connector-started",)" + stamp + "\n");
}

TEST_F(JournalTest, LinesAreCompactSortedAndKeepUtf8AsItIs) {
  journal.record("exchange-started", Value{{"stock", true}, {"source", "ambrova"},
                                           {"reserve", false}, {"orders", true},
                                           {"note", "склад"}});
  journal.record("links-published", Value{{"count", 3}});
  EXPECT_EQ(read_file(file(0)),
            R"({"agent":"Tarvik.Connector/0.0.2","details":{"note":"склад","orders":true,)"
            R"("reserve":false,"source":"ambrova","stock":true},"event":"exchange-started",)" +
                stamp + "\n" +
                R"({"agent":"Tarvik.Connector/0.0.2","details":{"count":3},)"
                R"("event":"links-published",)" + stamp + "\n");
}

// The fraction is written with 0, 3, 6 or 9 digits, the shortest of these that loses nothing.
TEST(JournalTime, SubSecondPartIsWrittenOnlyWhenPresent) {
  struct Case {
    std::chrono::nanoseconds fraction;
    const char* time;
  };
  const Case cases[] = {
      {std::chrono::nanoseconds(0), "2024-05-06T07:08:09Z"},
      {std::chrono::milliseconds(481), "2024-05-06T07:08:09.481Z"},
      {std::chrono::microseconds(481'002), "2024-05-06T07:08:09.481002Z"},
      {std::chrono::nanoseconds(481'000'003), "2024-05-06T07:08:09.481000003Z"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Journal(dir.path(), 1, fixed(at(c.fraction))).record("e", Value::object());
    const auto line = read_file(dir.path() / "diagnostics" / "1" / "exchange-0.log");
    // The closing quote, brace and line feed belong to the search, so a time with extra digits
    // does not match.
    EXPECT_NE(line.find(std::string("\"time\":\"") + c.time + "\"}\n"), std::string::npos) << line;
  }
}

TEST_F(JournalTest, RotatesWhenTheLineWouldTakeTheFileToTheLimit) {
  struct Case {
    std::optional<std::uintmax_t> before;  // size of file 0, or no file
    std::size_t line;                      // line length without its line feed
    bool rotates;
  };
  // The line feed counts too: 524,000 + 287 + 1 is exactly 524,288 and still fits, while 288 makes
  // 524,289 and rotates. For an empty or absent file the longest line that fits is therefore
  // 524,287.
  const Case cases[] = {
      {524'000, 300, true},
      {524'000, 287, false},  // ends at exactly the limit
      {524'000, 288, true},
      {0, 524'288, true},
      {std::nullopt, 524'288, true},
      {std::nullopt, 600'000, true},
      {0, 524'287, false},
      {std::nullopt, 524'287, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before.value_or(UINTMAX_MAX) << " + " << c.line);
    fs::remove_all(journal.folder());
    fs::create_directories(journal.folder());
    const std::string old(c.before.value_or(0), 'o');
    if (c.before) write_file(file(0), old);

    record_of_length(c.line);

    const std::string line = line_of_length(c.line) + "\n";
    if (c.rotates) {
      // After a rotation the file holds only the new line, written whole even when it alone is
      // over the limit, as with 600,000 bytes.
      EXPECT_TRUE(same(read_file(file(0)), line));
      // An existing file is moved even when it is empty; with no file there is nothing to move and
      // exchange-1.log must not appear.
      EXPECT_EQ(fs::exists(file(1)), c.before.has_value());
      if (c.before) {
        EXPECT_TRUE(same(read_file(file(1)), old));
      }
    } else {
      EXPECT_TRUE(same(read_file(file(0)), old + line));
      EXPECT_FALSE(fs::exists(file(1)));
    }
    EXPECT_FALSE(fs::exists(file(2)));
    EXPECT_FALSE(fs::exists(file(3)));
  }
}

TEST_F(JournalTest, RotationShiftsEachPresentFileAndDropsTheOldest) {
  // The sets with gaps show that a missing file is not made up: {0, 2} becomes 0, 1 and 3, and {0,
  // 3} becomes 0 and 1, the old 3 being dropped.
  const std::set<int> layouts[] = {{0, 1, 2, 3}, {0, 2}, {0, 3}, {0, 1}};
  for (const auto& present : layouts) {
    fs::remove_all(journal.folder());
    fs::create_directories(journal.folder());
    // File 0 is filled to the limit so that any line forces a rotation. The letter tells where a
    // file came from: 'a' for 0, 'b' for 1 and so on.
    for (int i : present) write_file(file(i), std::string(i == 0 ? limit : 10, 'a' + i));

    journal.record("e", Value::object());

    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      const bool expect = present.contains(i - 1);
      ASSERT_EQ(fs::exists(file(i)), expect);
      if (expect) {
        // File i must now hold the letter of i - 1, and only file 1, which came from file 0, has
        // the full size.
        EXPECT_TRUE(same(read_file(file(i)), std::string(i == 1 ? limit : 10, 'a' + i - 1)));
      }
    }
    EXPECT_EQ(read_file(file(0)).find(R"({"agent":)"), 0U);
  }
}

TEST_F(JournalTest, FailedRotationLeavesTheFilesAndDropsTheLine) {
  // A folder with something in it cannot be removed like a file, so the rotation fails at the
  // oldest place. No other file may have moved by then, or a later attempt would start from a
  // half-shifted set.
  fs::create_directories(file(3) / "inside");  // the oldest file cannot be deleted
  const std::string full(limit, 'z');
  write_file(file(0), full);
  write_file(file(1), "one\n");

  journal.record("e", Value::object());

  // The line is lost rather than appended to the full file, which would push it over the limit.
  EXPECT_TRUE(same(read_file(file(0)), full));
  EXPECT_EQ(read_file(file(1)), "one\n");
  EXPECT_FALSE(fs::exists(file(2)));
  EXPECT_TRUE(fs::is_directory(file(3) / "inside"));
}

// Diagnostics must not disturb the work they describe, so record and failure return normally
// whatever goes wrong. Each case prepares the data folder before its journal is created.
TEST(JournalFailures, RecordSwallowsEveryFailureAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> block;
    const char* event;
    Value details;
    // False for the bad details: a failure line does not carry them, so it could still be written.
    bool blocks_failures;  // a failure line cannot be written either
  };
  const Case cases[] = {
      {"journal folder path is a plain file",
       [](const fs::path& data) { write_file(data / "diagnostics", "plain"); }, "e", Value::object(), true},
      {"current file is a folder",
       [](const fs::path& data) { fs::create_directories(data / "diagnostics" / "7" / "exchange-0.log"); },
       "e", Value::object(), true},
      {"event is not UTF-8", [](const fs::path&) {}, "bad-\xC3", Value::object(), true},
      {"details are not UTF-8", [](const fs::path&) {}, "e", Value{{"p", "\xFF"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.block(dir.path());
    const Journal journal(dir.path(), 7);
    EXPECT_NO_THROW(journal.record(c.event, c.details));
    // Asks for a regular file rather than for existence, because in one case a folder stands under
    // that name.
    EXPECT_FALSE(fs::is_regular_file(journal.folder() / "exchange-0.log"));
    if (c.blocks_failures) {
      EXPECT_NO_THROW(journal.failure(c.event, "SQL Server не ответил вовремя"));
      EXPECT_FALSE(fs::is_regular_file(journal.folder() / "exchange-0.log"));
    }
  }
}

// Runs `body` in a child process whose files may not grow past `max_bytes`.
int run_with_file_limit(rlim_t max_bytes, const std::function<int()>& body) {
  // The limit is set in a child because it covers the whole process, and a lowered hard limit
  // cannot normally be raised again. The child leaves through _exit, so it does not run the
  // parent's cleanup, which would delete the temporary folder.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // By default a write past the limit kills the process with this signal; ignored, the write
    // fails with an error that the journal has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{max_bytes, max_bytes};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Codes 100 (limit not set) and 101 (child did not exit normally) lie apart from the small codes
  // the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(JournalTest, LineCutShortByASizeLimitLeavesNoBrokenLine) {
  journal.record("first", Value::object());
  const std::string before = read_file(file(0));

  // Room for 20 more bytes while the line needs over 200, so the write can stop in the middle of
  // it. The part already written has to be taken back.
  const int code = run_with_file_limit(before.size() + 20, [&] {
    journal.record("second", Value{{"p", std::string(200, 'x')}});
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(file(0)), before);

  journal.record("third", Value::object());
  const std::string after = read_file(file(0));
  EXPECT_EQ(after.substr(0, before.size()), before);
  // What follows the first line must parse as one JSON value, which fails if a piece of the second
  // line is left in front of the third.
  EXPECT_TRUE(common::json::parse_strict(after.substr(before.size())).has_value());
}

TEST_F(JournalTest, FailureHoldsOnlyTheStatusAndTheReason) {
  struct Case {
    const char* message;
    const char* details;
  };
  // The status is the three digits right after the first "HTTP " and counts only from 100 to 599.
  // So 5000 gives 500, 50 and 4x4 give null, a second space gives null, and "HTTP/1.1 404" does
  // not match at all. With two statuses in a message the first is taken, 502 here.
  const Case cases[] = {
      {"API Tarvik: HTTP 404", R"({"httpStatus":404,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 600", R"({"httpStatus":null,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 401", R"({"httpStatus":401,"reason":"authentication"})"},
      {"API Tarvik: HTTP 099", R"({"httpStatus":null,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 100", R"({"httpStatus":100,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 599", R"({"httpStatus":599,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 5000", R"({"httpStatus":500,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 50", R"({"httpStatus":null,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP 4x4", R"({"httpStatus":null,"reason":"tarvik-api"})"},
      {"API Tarvik: HTTP  404", R"({"httpStatus":null,"reason":"tarvik-api"})"},
      {"HTTP 502, then HTTP 404", R"({"httpStatus":502,"reason":"exchange"})"},
      {"HTTP/1.1 404", R"({"httpStatus":null,"reason":"exchange"})"},
      {"SQL Server не ответил вовремя", R"({"httpStatus":null,"reason":"sql"})"},
      // The file of a failure comes with its error, never out of the message.
      {"Повреждён файл настроек или состояния обмена: reserve-record-12.json",
       R"({"httpStatus":null,"reason":"exchange"})"},
      {"Поле: Code", R"({"httpStatus":null,"reason":"exchange"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Starts each case without a file, so that the whole of file 0 is the one line under test.
    fs::remove_all(journal.folder());
    journal.failure("exchange-failed", c.message);
    const std::string line = read_file(file(0));
    EXPECT_EQ(line, std::string(R"({"agent":"Tarvik.Connector/0.0.2","details":)") + c.details +
                        R"(,"event":"exchange-failed",)" + stamp + "\n");
    EXPECT_EQ(line.find(c.message), std::string::npos);
  }
}

TEST_F(JournalTest, FailureNeverWritesTheMessageText) {
  // The message carries a token, a password and a query, as an error text might; only the number
  // 403 and the reason derived from it may reach the file, since exports are meant for support.
  const std::string message = "API Tarvik: HTTP 403 token=eyJhbGciOi password=hunter2 SELECT * FROM dbo.Goods";
  journal.failure("catalog-action-failed", message);
  const std::string line = read_file(file(0));
  for (const char* piece : {"eyJhbGciOi", "hunter2", "SELECT", "dbo.Goods", "token", "API Tarvik"}) {
    EXPECT_EQ(line.find(piece), std::string::npos) << piece;
  }
  EXPECT_NE(line.find(R"("details":{"httpStatus":403,"reason":"permission"})"), std::string::npos);
}

TEST_F(JournalTest, ExportIsTheAgentLineThenFilesOldestFirst) {
  // Having no journal yet is not an error: the export then consists of the agent line alone.
  EXPECT_EQ(journal.export_text(), "Tarvik.Connector/0.0.2\n");  // no folder at all

  fs::create_directories(journal.folder());
  EXPECT_EQ(journal.export_text(), "Tarvik.Connector/0.0.2\n");  // no files

  for (int i = 0; i <= 3; ++i) write_file(file(i), "line " + std::to_string(i) + "\n");
  EXPECT_EQ(journal.export_text(), "Tarvik.Connector/0.0.2\nline 3\nline 2\nline 1\nline 0\n");

  fs::remove(file(2));
  write_file(file(1), "no line feed");
  // Missing files are skipped and contents are joined as they are. No line feed is added, so an
  // unfinished line runs into the next file.
  EXPECT_EQ(journal.export_text(), "Tarvik.Connector/0.0.2\nline 3\nno line feedline 0\n");
}

TEST_F(JournalTest, ExportTakesAtMostTheLimitOfEachFile) {
  // This must come before files 2 and 3 are written: the record rotates, which would move 2 to 3
  // and drop the old 3.
  record_of_length(600'000);  // rotates (with nothing to move) and is written whole
  write_file(file(3), std::string(limit + 1, '3'));
  write_file(file(2), std::string(limit, '2'));

  ASSERT_EQ(fs::file_size(file(0)), 600'001U);
  const auto text = journal.export_text();
  ASSERT_TRUE(text.has_value());
  // The limit cuts from the end: file 3 loses its one extra byte, file 2 is taken whole, and the
  // single line of file 0 ends in the middle.
  EXPECT_TRUE(same(*text, "Tarvik.Connector/0.0.2\n" + std::string(limit, '3') +
                              std::string(limit, '2') + line_of_length(600'000).substr(0, limit)));
}

TEST_F(JournalTest, ExportReportsFilesItCannotReadOrOpen) {
  // A folder stands where file 1 belongs, so the journal folder opens but one entry cannot be
  // read. The second half blocks the folder itself and expects the other message.
  fs::create_directories(file(1));
  EXPECT_EQ(journal.export_text().error().message, "Не удалось прочитать журнал обмена");
  EXPECT_EQ(journal.export_file().error().message, "Не удалось прочитать журнал обмена");
  EXPECT_EQ(count_temp_files(journal.folder()), 0);

  TempDir other;
  write_file(other / "diagnostics", "plain");
  const Journal blocked(other.path(), 7);
  EXPECT_EQ(blocked.export_text().error().message, "Не удалось открыть журнал обмена");
}

// Runs `body` on a thread of its own; false when it is still running after
// 10 s. `unblock` is then called to free it (by opening the FIFO's other end)
// and its result is closed once the body has ended.
bool ends_promptly(const std::function<void()>& body, const std::function<int()>& unblock) {
  // The async policy is needed: a deferred task would not start until waited for, and wait_for
  // would return at once without it being ready.
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  const int other_end = unblock();
  // The other end stays open until the body has finished. Without this wait the future's
  // destructor would block anyway, with the FIFO's end already closed.
  done.wait();
  if (other_end >= 0) ::close(other_end);
  return false;
}

TEST_F(JournalTest, AFifoAsTheCurrentFileIsNeitherWaitedForNorWritten) {
  fs::create_directories(journal.folder());
  const fs::path fifo = file(0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open for writing waits until a reader appears. With a reader present the open can
  // succeed, so the journal also has to notice that this is not a regular file.
  for (const bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader holds the FIFO open" : "no reader");
    // With O_NONBLOCK the reading end opens at once even though nobody writes.
    const int reader = with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(reader >= 0, with_reader);
    EXPECT_TRUE(ends_promptly([&] { journal.record("e", Value::object()); },
                              [&] { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (reader >= 0) {
      char byte = 0;
      // Zero means no writer is connected, and -1 that one is but has sent nothing; either way no
      // byte arrived.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
      ::close(reader);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

TEST_F(JournalTest, ExportRefusesAFifoWithTheReadMessage) {
  fs::create_directories(journal.folder());
  // A readable older file does not help: one entry that cannot be read refuses the whole export
  // instead of giving a partial one.
  write_file(file(1), "line 1\n");
  const fs::path fifo = file(0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Assigned on the other thread. Reading it below is in order because ends_promptly returns only
  // after the body has finished, on both of its paths.
  common::Result<fs::path> exported;
  const bool prompt = ends_promptly([&] { exported = journal.export_file(); },
                                    [&] {
                                      // A writer that comes and goes frees an open waiting for one.
                                      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                      if (fd >= 0) ::close(fd);
                                      // The descriptor is already closed here, so ends_promptly is
                                      // told there is nothing left to close.
                                      return -1;
                                    });
  ASSERT_TRUE(prompt) << "the export waited for the FIFO";
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message, "Не удалось прочитать журнал обмена");
  EXPECT_EQ(journal.export_text().error().message, "Не удалось прочитать журнал обмена");
  EXPECT_EQ(count_temp_files(journal.folder()), 0);
  EXPECT_FALSE(fs::exists(journal.folder() / "tarvik-connector-diagnostics.txt"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(JournalTest, TwoExportsInARowReplaceTheFileAndLeaveNoTemporary) {
  journal.record("first", Value::object());
  const auto first = journal.export_file();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, journal.folder() / "tarvik-connector-diagnostics.txt");
  // The export file lies in the journal folder itself but is not part of the exported text;
  // otherwise each export would contain the one before.
  EXPECT_EQ(read_file(*first), *journal.export_text());

  journal.record("second", Value::object());
  const auto second = journal.export_file();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*second, *first);
  const std::string text = read_file(*second);
  EXPECT_EQ(text, *journal.export_text());
  EXPECT_NE(text.find("\"event\":\"second\""), std::string::npos);
  EXPECT_EQ(count_temp_files(journal.folder()), 0);
}

TEST_F(JournalTest, ExportFileOfANewCabinetCreatesItsFolder) {
  const auto path = journal.export_file();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(read_file(*path), "Tarvik.Connector/0.0.2\n");
}

TEST_F(JournalTest, ExportFileFailuresRemoveTheTemporaryFile) {
  // Makes the export larger than the 1,000 bytes allowed further down.
  journal.record("e", Value{{"p", std::string(4000, 'x')}});

  // A folder with content under the final name cannot be replaced by a file, so the export fails
  // at its last step, after the text was written. The temporary file must be gone all the same.
  fs::create_directories(journal.folder() / "tarvik-connector-diagnostics.txt" / "inside");
  EXPECT_EQ(journal.export_file().error().message, "Не удалось сохранить журнал для поддержки");
  EXPECT_EQ(count_temp_files(journal.folder()), 0);
  // Cleared so that the second half fails while writing, with its own message, and not again at
  // the replacement.
  fs::remove_all(journal.folder() / "tarvik-connector-diagnostics.txt");

  // An EXPECT failing in the child would not count in the parent, so each check has its own exit
  // code: 1 for an export that succeeded, 2 for a wrong message, 3 for a temporary file left
  // behind.
  const int code = run_with_file_limit(1000, [&] {
    const auto result = journal.export_file();
    if (result) return 1;
    if (result.error().message != "Не удалось записать журнал для поддержки") return 2;
    return count_temp_files(journal.folder()) == 0 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(journal.folder() / "tarvik-connector-diagnostics.txt"));
}

TEST_F(JournalTest, UnderUmaskZeroItsFoldersAndFilesAreOwnerOnly) {
  // With no bits masked, the modes found below are those the journal asks for itself. The old mask
  // is restored before the first ASSERT, which may leave the test early and would let the zero
  // mask reach later tests.
  const mode_t old_mask = ::umask(0);
  journal.record("e", Value::object());
  const auto exported = journal.export_file();
  ::umask(old_mask);
  ASSERT_TRUE(exported);
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    // A path that cannot be examined gives 0, which equals none of the expected modes, so a
    // missing file fails the check too.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode_of(dir / "diagnostics"), 0700u);
  EXPECT_EQ(mode_of(journal.folder()), 0700u);
  EXPECT_EQ(mode_of(file(0)), 0600u);
  EXPECT_EQ(mode_of(*exported), 0600u);
}

TEST_F(JournalTest, AnExistingCurrentFileIsMadeOwnerOnly) {
  fs::create_directories(journal.folder());
  // The file exists before the journal touches it and is opened to everyone by chmod, which the
  // umask does not affect. Asking for a mode at creation is not enough here; the record has to
  // narrow the existing file.
  write_file(file(0), "");
  ::chmod(file(0).c_str(), 0666);
  journal.record("e", Value::object());
  struct stat info {};
  ASSERT_EQ(::stat(file(0).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
