#pragma once
// Start at login: one file that makes the user's session start the program
// with "--background". Two forms: the macOS LaunchAgent property list and the
// XDG autostart desktop entry this Linux build uses. Only the file is written
// or deleted; the change takes effect at the next login.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// ---- macOS: LaunchAgent ----

// home/Library/LaunchAgents/ru.tarvik.ambrova.plist
std::filesystem::path launch_agent_path(const std::filesystem::path& home);

// The property list that opens the application bundle holding `program`
// (the folder three levels up) with "--background".
common::Result<std::string> launch_agent_text(const std::filesystem::path& program);

// ---- XDG: autostart desktop entry ----

// config_home/autostart/ru.tarvik.ambrova.desktop
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// The desktop entry whose Exec runs `program` itself with "--background";
// the path is quoted and escaped so that none of its characters changes the command.
common::Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// ---- Both forms ----

// Creates the entry's folder with its parents, then replaces the entry
// through a flushed temporary file: it is unchanged or wholly replaced.
common::Status write_autostart_entry(const std::filesystem::path& entry, std::string_view text);

// Deleting an entry that does not exist succeeds.
common::Status remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace platform
