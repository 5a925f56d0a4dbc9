#pragma once
// The data folder "Tarvik.Ambrova" under "Library/Application Support" in the
// user's home folder.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace config {

// The folder's path; nothing is created. None when there is no home folder.
std::optional<std::filesystem::path> data_dir_path();

// The folder, created with its missing parents (mode 0777 before the umask).
// "Не найдена папка приложения" or "Не удалось создать папку приложения".
common::Result<std::filesystem::path> data_dir();

}  // namespace config
