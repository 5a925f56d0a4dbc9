#pragma once
// Where the current account and program live, as the operating system reports them.

#include <filesystem>
#include <optional>

namespace platform {

// HOME when it is set and not empty, else the home folder of the user database
// for the process's user ID; none when neither gives a non-empty path.
std::optional<std::filesystem::path> home_dir();

// XDG_CONFIG_HOME when it is set to an absolute path, else home/.config.
std::optional<std::filesystem::path> config_home();

// XDG_DATA_HOME when it is set to an absolute path, else home/.local/share.
std::optional<std::filesystem::path> data_home();

// The running program's own file, as the kernel reports it (/proc/self/exe).
std::optional<std::filesystem::path> program_file();

}  // namespace platform
