#pragma once
// Start at login for this account: the XDG autostart entry of the program.

#include <filesystem>

#include "common/result.hpp"

namespace config {

// $XDG_CONFIG_HOME/autostart/ru.tarvik.ambrova.desktop (or ~/.config/...);
// "Не найдена домашняя папка" when there is no home folder.
common::Result<std::filesystem::path> autostart_path();

// Writes the entry for the running program's file, or removes it. Runs on the
// calling thread; the new state takes effect at the next login.
common::Status set_autostart(bool enabled);

}  // namespace config
