#pragma once
// The data folder "Tarvik.Ambrova" in the user's data home ($XDG_DATA_HOME,
// else ~/.local/share). It holds the journal, the reserve documents and the
// exchange state, so only its owner may enter it.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace config {

// The folder's path; nothing is created. None when there is no home folder.
std::optional<std::filesystem::path> data_dir_path();

// The folder, created with its missing parents (each new one 0700); the
// folder itself is left with mode 0700 (an existing one is tightened to it).
// "Не найдена папка приложения" or "Не удалось создать папку приложения";
// "Папка приложения является символической ссылкой" or "Папка приложения
// принадлежит другому пользователю" for a folder that is not the user's own.
common::Result<std::filesystem::path> data_dir();

// Deletes the temporary files that saves killed before their rename left in
// the data folder (the store writes only there). Only when no other process
// of ours uses the folder: no save of ours is then under way.
void remove_stale_temp_files(const std::filesystem::path& data_dir);

}  // namespace config
