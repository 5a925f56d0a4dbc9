#include "config/data_dir.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "platform/account.hpp"

namespace config {

std::optional<std::filesystem::path> data_dir_path() {
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return *base / "Tarvik.Ambrova";
}

common::Result<std::filesystem::path> data_dir() {
  auto path = data_dir_path();
  if (!path) return common::fail("Не найдена папка приложения");
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return common::fail("Не удалось создать папку приложения");
  const bool created = ::mkdir(path->c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return common::fail("Не удалось создать папку приложения");
  // mkdir accepts an existing name of any kind: only a folder will do.
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return common::fail("Не удалось создать папку приложения");
  }
  // The umask may have taken bits from a new folder; an existing one may be open
  // to others. Either way only the owner keeps access.
  if ((info.st_mode & 07777) != 0700 && ::chmod(path->c_str(), 0700) != 0) {
    return common::fail("Не удалось создать папку приложения");
  }
  return *path;
}

}  // namespace config
