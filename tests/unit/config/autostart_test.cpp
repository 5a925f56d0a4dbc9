#include <gtest/gtest.h>

#include <pwd.h>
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
    env_.set("HOME", dir_.path().string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
  }

  testing_support::TempDir dir_;
  testing_support::ScopedEnvironment env_;
};

TEST_F(AccountTest, DataFolderIsCreatedUnderTheHomeFolder) {
  const auto expected = dir_ / "Library" / "Application Support" / "Tarvik.Ambrova";
  EXPECT_EQ(config::data_dir_path(), expected);
  EXPECT_FALSE(std::filesystem::exists(expected));
  EXPECT_EQ(config::data_dir(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(config::data_dir(), expected);  // an existing folder is fine
}

TEST_F(AccountTest, EmptyHomeFallsBackToTheUserDatabase) {
  env_.set("HOME", "");
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(platform::home_dir(), std::filesystem::path(user->pw_dir));
  EXPECT_EQ(config::data_dir_path(),
            std::filesystem::path(user->pw_dir) / "Library/Application Support/Tarvik.Ambrova");
}

TEST_F(AccountTest, DataFolderBlockedByAFile) {
  testing_support::write_file(dir_ / "Library", "x");
  auto made = config::data_dir();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Не удалось создать папку приложения");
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
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Tarvik.Connector\nExec=\"" +
                                  program->string() + "\" --background\n");
  ASSERT_TRUE(config::set_autostart(true));
  EXPECT_EQ(testing_support::count_temp_files(entry.parent_path()), 0);
  ASSERT_TRUE(config::set_autostart(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(config::set_autostart(false));  // off when off
}

TEST_F(AccountTest, AutostartFolderBlockedByAFile) {
  std::filesystem::create_directories(dir_ / ".config");
  testing_support::write_file(dir_ / ".config" / "autostart", "x");
  auto on = config::set_autostart(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().message, "Не удалось создать папку автозапуска");
}

}  // namespace
