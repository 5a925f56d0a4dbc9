#include "config/data_dir.hpp"

#include <system_error>

#include "platform/account.hpp"

namespace config {

std::optional<std::filesystem::path> data_dir_path() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / "Tarvik.Ambrova";
}

common::Result<std::filesystem::path> data_dir() {
  auto path = data_dir_path();
  if (!path) return common::fail("Не найдена папка приложения");
  std::error_code error;
  std::filesystem::create_directories(*path, error);
  // create_directories accepts an existing folder but not a file of that name.
  if (error || !std::filesystem::is_directory(*path, error)) {
    return common::fail("Не удалось создать папку приложения");
  }
  return *path;
}

}  // namespace config
