/*
 * Checks where the program keeps its data folder and its autostart entry, with which permissions,
 * and what is reported when a file blocks the way. The fixture points HOME at a temporary folder
 * and unsets the XDG variables, and single tests then change one variable at a time. The path
 * functions only compute a location, while data_dir and set_autostart change the disk. The
 * permission tests clear the umask, which belongs to the whole process, and put it back before
 * asserting anything.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/autostart.hpp"
#include "config/data_dir.hpp"
#include "platform/account.hpp"
#include "support/environment.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::read_file;

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without these three settings the paths would follow the environment of whoever runs the
    // tests, and the calls would touch real folders.
    env_.set("HOME", dir_.path().string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("XDG_DATA_HOME", std::nullopt);
  }

  testing_support::TempDir dir_;
  // Declared after dir_ and so destroyed first, while the folder that HOME names still exists.
  testing_support::ScopedEnvironment env_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission and special bits: a private folder's 040700
  // becomes 0700. If stat fails, the zeroed struct gives 0.
  return info.st_mode & 07777;
}

TEST_F(AccountTest, DataFolderIsCreatedUnderTheHomeFolder) {
  const auto expected = dir_ / ".local" / "share" / "Tarvik.Ambrova";
  EXPECT_EQ(config::data_dir_path(), expected);
  // Asking for the path must not create anything; only data_dir below does.
  EXPECT_FALSE(std::filesystem::exists(expected));
  EXPECT_EQ(config::data_dir(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(config::data_dir(), expected);  // an existing folder is fine
}

TEST_F(AccountTest, DataFolderFollowsXdgDataHome) {
  const struct {
    std::optional<std::string> value;
    std::filesystem::path expected;
  } cases[] = {
      {(dir_ / "data").string(), dir_ / "data/Tarvik.Ambrova"},
      {"data", dir_ / ".local/share/Tarvik.Ambrova"},  // relative: ignored
      {"", dir_ / ".local/share/Tarvik.Ambrova"},
      {std::nullopt, dir_ / ".local/share/Tarvik.Ambrova"},
  };
  for (const auto& c : cases) {
    env_.set("XDG_DATA_HOME", c.value);
    EXPECT_EQ(config::data_dir_path(), c.expected) << c.value.value_or("(unset)");
  }
  // The loop compared paths alone. Here the folder is made, together with its parent data, which
  // did not exist.
  env_.set("XDG_DATA_HOME", (dir_ / "data").string());
  EXPECT_EQ(config::data_dir(), dir_ / "data/Tarvik.Ambrova");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data/Tarvik.Ambrova"));
}

TEST_F(AccountTest, DataFolderIsOnlyTheOwners) {
  const auto folder = dir_ / ".local/share/Tarvik.Ambrova";
  // Even a umask that leaves everything open gives a private folder.
  const mode_t old_mask = ::umask(0);
  // With a umask of zero nothing is masked off, so the 0700 checked below has to come from
  // data_dir itself. The mask is restored before the ASSERT, which could leave the test early.
  auto made = config::data_dir();
  ::umask(old_mask);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(folder), 0700u);
  // An existing folder open to others is tightened; its contents stay.
  testing_support::write_file(folder / "settings.json", "{}");
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  ASSERT_TRUE(config::data_dir());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(read_file(folder / "settings.json"), "{}");
}

TEST_F(AccountTest, EmptyHomeFallsBackToTheUserDatabase) {
  env_.set("HOME", "");
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(platform::home_dir(), std::filesystem::path(user->pw_dir));
  // Only the path is asked for: this one lies in the user's real home, where data_dir would create
  // a folder.
  EXPECT_EQ(config::data_dir_path(),
            std::filesystem::path(user->pw_dir) / ".local/share/Tarvik.Ambrova");
}

TEST_F(AccountTest, DataFolderBlockedByAFile) {
  // The first round blocks a parent folder, the second the data folder itself.
  for (const auto& blocked : {dir_ / ".local", dir_ / ".local/share/Tarvik.Ambrova"}) {
    // The order matters. The first round leaves .local as a file, which must go before folders can
    // be made under it; then whatever stands at the blocked name makes room for the file.
    std::filesystem::remove_all(dir_ / ".local");
    std::filesystem::create_directories(dir_ / ".local/share");
    std::filesystem::remove_all(blocked);
    testing_support::write_file(blocked, "x");
    auto made = config::data_dir();
    ASSERT_FALSE(made) << blocked;
    EXPECT_EQ(made.error().message, "Не удалось создать папку приложения");
  }
}

TEST_F(AccountTest, AutostartEntryFollowsXdgConfigHome) {
  EXPECT_EQ(config::autostart_path(), dir_ / ".config/autostart/ru.tarvik.ambrova.desktop");
  env_.set("XDG_CONFIG_HOME", (dir_ / "conf").string());
  EXPECT_EQ(config::autostart_path(), dir_ / "conf/autostart/ru.tarvik.ambrova.desktop");
  // The base directory rules ignore a relative value.
  env_.set("XDG_CONFIG_HOME", "conf");
  EXPECT_EQ(config::autostart_path(), dir_ / ".config/autostart/ru.tarvik.ambrova.desktop");
}

TEST_F(AccountTest, SwitchingOnNamesTheRunningProgramAndOffRemovesIt) {
  const auto entry = dir_ / ".config/autostart/ru.tarvik.ambrova.desktop";
  ASSERT_TRUE(config::set_autostart(true));
  const auto program = platform::program_file();
  ASSERT_TRUE(program);
  // The whole file is compared. The path is in quotes, and --background stands outside them as an
  // argument of its own.
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Tarvik.Connector\nExec=\"" +
                                  program->string() + "\" --background\n");
  // Switching on twice succeeds, and no temporary file may stay beside the entry.
  ASSERT_TRUE(config::set_autostart(true));
  EXPECT_EQ(testing_support::count_temp_files(entry.parent_path()), 0);
  ASSERT_TRUE(config::set_autostart(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(config::set_autostart(false));  // off when off
}

TEST_F(AccountTest, UnderUmaskZeroTheEntryAndTheFoldersMadeForItAreOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  const auto switched = config::set_autostart(true);
  ::umask(old_mask);
  // The message is evaluated only when the assertion fails, so error() is not called on a success.
  ASSERT_TRUE(switched) << switched.error().message;
  // Both folder levels are checked, since each is created by the call and could be left open
  // separately.
  EXPECT_EQ(mode_of(dir_ / ".config"), 0700u);
  EXPECT_EQ(mode_of(dir_ / ".config/autostart"), 0700u);
  EXPECT_EQ(mode_of(dir_ / ".config/autostart/ru.tarvik.ambrova.desktop"), 0600u);
}

TEST_F(AccountTest, AutostartFolderBlockedByAFile) {
  // The parent is a proper folder, so the failure comes from the autostart level alone.
  std::filesystem::create_directories(dir_ / ".config");
  testing_support::write_file(dir_ / ".config" / "autostart", "x");
  auto on = config::set_autostart(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().message, "Не удалось создать папку автозапуска");
}

}  // namespace
