#include "config/data_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/account.hpp"
#include "platform/files.hpp"

namespace config {

namespace {

// The folder itself, refused when it is a symbolic link or another user's,
// and left with mode 0700: a new one may have lost bits to the umask, an
// existing one may be open to others.
common::Status make_own_and_private(const std::filesystem::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    return common::fail("Папка приложения является символической ссылкой");
  }
  // The checks below look at the open folder, so a name swapped after the
  // lstat is refused too.
  auto folder = platform::open_folder(AT_FDCWD, path);
  if (!folder) return common::fail("Не удалось создать папку приложения");
  struct stat info {};
  if (::fstat(folder->get(), &info) != 0) return common::fail("Не удалось создать папку приложения");
  if (info.st_uid != ::geteuid()) return common::fail("Папка приложения принадлежит другому пользователю");
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder->get(), 0700) != 0) {
    return common::fail("Не удалось создать папку приложения");
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> data_dir_path() {
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return *base / "Tarvik.Ambrova";
}

common::Result<std::filesystem::path> data_dir() {
  auto path = data_dir_path();
  if (!path) return common::fail("Не найдена папка приложения");
  if (!platform::create_private_folders(path->parent_path())) {
    return common::fail("Не удалось создать папку приложения");
  }
  const bool created = ::mkdir(path->c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return common::fail("Не удалось создать папку приложения");
  if (auto owned = make_own_and_private(*path); !owned) return std::unexpected(owned.error());
  return *path;
}

void remove_stale_temp_files(const std::filesystem::path& data_dir) {
  platform::remove_temp_files(data_dir);
}

}  // namespace config
