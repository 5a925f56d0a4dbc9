/*
 * Checks two ways of starting a program at login: a launch agent plist for macOS and a desktop
 * entry for Linux desktops. The path and text builders are compared with whole expected strings,
 * or with the exact message when they refuse a path. Awkward paths go further: the entry text is
 * decoded back into an argument list through GLib, and one entry is launched for real with a
 * script as its program. The remaining tests write and remove entry files inside a temporary
 * folder that the fixture makes for each test.
 */
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>

#include <thread>

#include "platform/autostart.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::read_file;
using testing_support::write_file;

constexpr std::string_view in_programs =
    "Перед включением автозапуска перенесите приложение в папку «Программы»";
// Takes the place of the bundle for a path under /Volumes, even when that path has a well-formed
// bundle three levels up.
constexpr std::string_view from_disk =
    "Перед включением автозапуска перенесите приложение с диска в папку «Программы»";
constexpr std::string_view unsupported = "Путь к программе не поддерживается";

std::string plist_for(std::string_view bundle) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\"><dict><key>Label</key><string>ru.tarvik.ambrova</string>\n"
             "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-a</string>"
             "<string>") +
         std::string(bundle) +
         "</string><string>--args</string><string>--background</string></array>\n"
         "<key>RunAtLoad</key><true/></dict></plist>\n";
}

TEST(LaunchAgent, PathIsInTheHomeFoldersLaunchAgents) {
  EXPECT_EQ(platform::launch_agent_path("/Users/anna"),
            "/Users/anna/Library/LaunchAgents/ru.tarvik.ambrova.plist");
}

// Three levels up drops the program name, MacOS and Contents:
// /Applications/Name.app/Contents/MacOS/name gives /Applications/Name.app. The rest must end in
// .app, in lower case, with a name before it, so a bare .app, Name.APP and Name.app.zip are
// refused. In the text &, < and > are escaped while double quotes stay as they are. A byte that is
// not valid UTF-8 has its own message.
TEST(LaunchAgent, OpensTheBundleThreeLevelsUpOrRefuses) {
  struct Row {
    std::string program;
    std::string bundle;  // empty when refused
    std::string_view message;
  };
  const std::vector<Row> rows{
      {"/Applications/Name.app/Contents/MacOS/name", "/Applications/Name.app", {}},
      {"/Users/a/Apps/My Tool.app/Contents/MacOS/x", "/Users/a/Apps/My Tool.app", {}},
      {"/Applications/A&B<C>\"D\".app/Contents/MacOS/x",
       "/Applications/A&amp;B&lt;C&gt;\"D\".app", {}},
      {"/Volumes/Disk/Name.app/Contents/MacOS/name", "", from_disk},
      {"/Users/a/src/build/bin/tarvik-connector", "", in_programs},
      {"/Applications/.app/Contents/MacOS/name", "", in_programs},
      {"/Applications/Name.APP/Contents/MacOS/name", "", in_programs},
      {"/Applications/Name.app.zip/Contents/MacOS/name", "", in_programs},
      {"/a/../Contents/MacOS/name", "", in_programs},
      {"Contents/MacOS/name", "", in_programs},
      {"/Contents/MacOS/name", "", in_programs},
      {"/Applications/Na\xffme.app/Contents/MacOS/name", "", unsupported},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    auto text = platform::launch_agent_text(row.program);
    if (row.bundle.empty()) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, row.message);
    } else {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, plist_for(row.bundle));
    }
  }
}

TEST(AutostartEntry, PathIsInTheConfigHomesAutostartFolder) {
  EXPECT_EQ(platform::autostart_entry_path("/home/anna/.config"),
            "/home/anna/.config/autostart/ru.tarvik.ambrova.desktop");
}

TEST(AutostartEntry, PlainPathGivesAPlainEntry) {
  auto text = platform::autostart_entry_text("/usr/bin/tarvik-connector");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarvik.Connector\n"
            "Exec=\"/usr/bin/tarvik-connector\" --background\n");
}

// Covers a relative path, an empty one, a byte that is not valid UTF-8 and the control characters
// 0x01 and 0x7f. Newline, tab and carriage return are control characters too, yet the round-trip
// test below expects them to be accepted: the key file format has escapes for them.
TEST(AutostartEntry, RefusesPathsItCannotWriteFaithfully) {
  for (const char* path : {"bin/tarvik-connector", "", "/opt/\xff/tarvik", "/opt/a\x01/tarvik",
                           "/opt/a\x7f/tarvik"}) {
    SCOPED_TRACE(path);
    auto text = platform::autostart_entry_text(path);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, unsupported);
  }
}

// Reads Exec as a desktop launcher does: the string escapes, the field codes
// (the entry holds only "%%"), then the quoting rules.
std::vector<std::string> launcher_argv(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    // This call undoes the key file escapes, so a doubled backslash is already a single one when
    // the quoting rules see it.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
      if (*c == '%') {
        // The character after the percent sign decides: /opt/100%%/t becomes /opt/100%/t. Anything
        // else, such as %f, gives a one-element list that cannot equal the two expected arguments.
        ++c;
        if (*c != '%') return {"unexpected field code"};
      }
      expanded += *c;
    }
    g_free(exec);
    gchar** parsed = nullptr;
    // Parsing removes quotes and splits words but expands no variables and runs no commands, so
    // $HOME and `id` have to come out unchanged. On a parse error argv stays empty and the
    // caller's comparison fails.
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &parsed, nullptr)) {
      for (gchar** arg = parsed; *arg != nullptr; ++arg) argv.emplace_back(*arg);
      g_strfreev(parsed);
    }
  }
  g_key_file_free(file);
  return argv;
}

// The round trip must give two arguments, the exact path and --background. A quoting slip would
// show as a split path, a lost backslash or an empty list.
TEST(AutostartEntry, NoCharacterOfThePathChangesTheCommand) {
  for (const std::string path :
       {"/opt/My Apps/tarvik", "/opt/a\"b/t", "/opt/$HOME/t", "/opt/`id`/t", "/opt/a\\b/t",
        "/opt/a\\\\\"b/t", "/opt/it's/t", "/opt/a;rm -rf x/t", "/opt/a|b&c>d<e/t", "/opt/*?[x]/t",
        "/opt/100%/t", "/opt/%f %u %%/t", "/opt/a\nb/t", "/opt/a\tb\r/t", "/opt/#x=y/t",
        "/opt/Программы/коннектор", "/opt/ lead and trail /t "}) {
    SCOPED_TRACE(path);
    auto text = platform::autostart_entry_text(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(launcher_argv(*text), (std::vector<std::string>{path, "--background"}));
  }
}

// GLib's own launcher starts the file named in Exec with the one argument.
TEST(AutostartEntry, DesktopLauncherStartsTheProgramItself) {
  testing_support::TempDir dir;
  const auto folder = dir / "My \"odd\" $dir `x` \\ it's";
  std::filesystem::create_directory(folder);
  const auto program = folder / "tarvik connector";
  const auto record = dir / "argv.txt";
  // The script records $0 and its arguments, each followed by a bar. It writes a .part file and
  // then renames it, so the wait below, which looks for the final name, cannot read half-written
  // output.
  write_file(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + record.string() + ".part'\n"
                      "mv '" + record.string() + ".part' '" + record.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto text = platform::autostart_entry_text(program);
  ASSERT_TRUE(text);
  const auto entry = dir / "ru.tarvik.ambrova.desktop";
  write_file(entry, *text);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  GError* error = nullptr;
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  g_object_unref(info);
  // The launch does not wait for the child to finish, so the test polls up to 500 times at 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(record), program.string() + "|--background|");
}

class EntryFile : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // Neither config nor autostart exists at the start, so a successful write also shows that
  // missing parent folders are created.
  std::filesystem::path entry_ = dir_ / "config" / "autostart" / "ru.tarvik.ambrova.desktop";
};

TEST_F(EntryFile, WritingTwiceGivesTheSameEntryWithMode0600) {
  ASSERT_TRUE(platform::write_autostart_entry(entry_, "first\n"));
  ASSERT_TRUE(platform::write_autostart_entry(entry_, "first\n"));
  EXPECT_EQ(read_file(entry_), "first\n");
  struct stat info {};
  ASSERT_EQ(::stat(entry_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(testing_support::count_temp_files(entry_.parent_path()), 0);
  // An existing entry is replaced without being read.
  ASSERT_TRUE(platform::write_autostart_entry(entry_, "second\n"));
  EXPECT_EQ(read_file(entry_), "second\n");
}

TEST_F(EntryFile, FileInPlaceOfTheFolderCannotBeCreatedOver) {
  std::filesystem::create_directories(entry_.parent_path().parent_path());
  write_file(entry_.parent_path(), "blocking");
  auto written = platform::write_autostart_entry(entry_, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Не удалось создать папку автозапуска");
  EXPECT_EQ(read_file(entry_.parent_path()), "blocking");
}

// A regular file cannot be renamed over a folder, so the write fails late and has to remove its
// temporary file itself.
TEST_F(EntryFile, FailedRenameLeavesNoTemporaryFile) {
  std::filesystem::create_directories(entry_ / "inside");  // a folder where the entry belongs
  auto written = platform::write_autostart_entry(entry_, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Не удалось включить автозапуск");
  EXPECT_EQ(testing_support::count_temp_files(entry_.parent_path()), 0);
}

// A bare file name has an empty parent path, so there is no folder to create or write in.
TEST_F(EntryFile, EntryWithoutFolderIsRefused) {
  auto written = platform::write_autostart_entry("ru.tarvik.ambrova.desktop", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Не найдена папка автозапуска");
}

TEST_F(EntryFile, RemovingAMissingEntrySucceedsAndAFolderFails) {
  EXPECT_TRUE(platform::remove_autostart_entry(entry_));
  ASSERT_TRUE(platform::write_autostart_entry(entry_, "x"));
  EXPECT_TRUE(platform::remove_autostart_entry(entry_));
  EXPECT_FALSE(std::filesystem::exists(entry_));
  // The folder is empty, and std::filesystem::remove would delete an empty folder. Calling it
  // alone would therefore not satisfy this test: a folder in the entry's place has to count as a
  // failure.
  std::filesystem::create_directories(entry_);
  auto removed = platform::remove_autostart_entry(entry_);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "Не удалось отключить автозапуск");
}

}  // namespace
