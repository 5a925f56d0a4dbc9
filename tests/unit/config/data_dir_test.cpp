// The data folder: made for its owner alone whatever the umask, refused when
// it is not the user's own, and cleared of what killed saves left.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/data_dir.hpp"
#include "support/environment.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A home folder that data_dir finds, and the umask of the test while it lives.
struct Home {
  explicit Home(mode_t mask) : old_mask(::umask(mask)) {
    env.set("HOME", dir.path().string());
    env.set("XDG_DATA_HOME", std::nullopt);
  }
  ~Home() { ::umask(old_mask); }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  TempDir dir;
  testing_support::ScopedEnvironment env;
  mode_t old_mask;
  fs::path data = dir / ".local/share/Tarvik.Ambrova";
};

TEST(DataDir, EveryFolderItMakesIsOwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    Home home(mask);
    auto made = config::data_dir();
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, home.data);
    for (const fs::path& folder : {home.dir / ".local", home.dir / ".local/share", home.data}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(mode_of(folder), 0700u);
    }
  }
}

TEST(DataDir, AParentThatExistsKeepsItsMode) {
  Home home(0000);
  fs::create_directory(home.dir / ".local");
  ::chmod((home.dir / ".local").c_str(), 0755);
  ASSERT_TRUE(config::data_dir());
  EXPECT_EQ(mode_of(home.dir / ".local"), 0755u);
  EXPECT_EQ(mode_of(home.dir / ".local/share"), 0700u);
}

TEST(DataDir, AFolderThatIsNotTheUsersOwnIsRefused) {
  struct Row {
    std::string name;
    std::function<bool(Home&)> arrange;  // false: the row cannot run here
    std::string message;
  };
  const std::vector<Row> rows{
      {"a symbolic link to a folder of the user's",
       [](Home& home) {
         fs::create_directories(home.dir / "elsewhere");
         fs::create_directories(home.data.parent_path());
         fs::create_directory_symlink(home.dir / "elsewhere", home.data);
         return true;
       },
       "Папка приложения является символической ссылкой"},
      {"a folder of another user",
       [](Home& home) {
         fs::create_directories(home.data);
         // Only the superuser can give a folder away (CI runs as root).
         return ::geteuid() == 0 && ::chown(home.data.c_str(), 65534, 65534) == 0;
       },
       "Папка приложения принадлежит другому пользователю"},
      {"a file in the folder's place",
       [](Home& home) {
         fs::create_directories(home.data.parent_path());
         write_file(home.data, "");
         return true;
       },
       "Не удалось создать папку приложения"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Home home(0022);
    if (!row.arrange(home)) {
      GTEST_LOG_(INFO) << "skipped: " << row.name;
      continue;
    }
    const unsigned before = mode_of(home.data);
    auto made = config::data_dir();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, row.message);
    EXPECT_EQ(mode_of(home.data), before);
  }
}

TEST(DataDir, StaleTemporaryFilesGoAndEverythingElseStays) {
  struct Row {
    std::string name;
    bool removed;
  };
  const std::vector<Row> rows{
      {".tmpAb3xY9", true},       {".tmp000000", true},   {".tmpzzzzzz", true},
      {".tmpAb3xY", false},       {".tmpAb3xY9Z", false}, {".tmp-b3xY9", false},
      {".tmpAb3xY\xC3\xA9", false}, {"a.tmpAb3xY9", false}, {".TMPAb3xY9", false},
      {"settings.json", false},   {"tmpAb3xY9", false},
  };
  TempDir data;
  for (const auto& row : rows) write_file(data / row.name, "left");
  // Only regular files of the folder itself: not a folder or link of that
  // name, nor what lies in subfolders the store does not write into.
  fs::create_directory(data / ".tmpFolder");
  fs::create_directories(data / "reserve-review/1");
  write_file(data / "reserve-review/1/.tmpAb3xY9", "kept");
  write_file(data / "target", "kept");
  fs::create_symlink(data / "target", data / ".tmpLinkZZ");

  config::remove_stale_temp_files(data.path());

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(data / row.name), !row.removed);
  }
  EXPECT_TRUE(fs::is_directory(data / ".tmpFolder"));
  EXPECT_TRUE(fs::exists(data / "reserve-review/1/.tmpAb3xY9"));
  EXPECT_TRUE(fs::is_symlink(data / ".tmpLinkZZ"));
  EXPECT_EQ(testing_support::read_file(data / "target"), "kept");
}

}  // namespace
