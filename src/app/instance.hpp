#pragma once
// The one-instance lock "instance.lock" and the signal file "open-window".

#include <filesystem>

#include "common/result.hpp"
#include "platform/files.hpp"

namespace app {

inline constexpr std::string_view lock_file_name = "instance.lock";
inline constexpr std::string_view open_window_file_name = "open-window";

enum class Lock { taken, held_elsewhere };

// Opens (creating, never truncating) the lock file; an OS error otherwise.
common::Result<platform::UniqueFd> open_lock_file(const std::filesystem::path& data_dir);
// Opens the lock file only when it exists: an empty descriptor when it does not.
common::Result<platform::UniqueFd> open_existing_lock_file(const std::filesystem::path& data_dir);
// An exclusive lock of the whole file, without waiting.
common::Result<Lock> try_lock(const platform::UniqueFd& file);
// Creates the empty "open-window"; one that exists already counts as made.
common::Status signal_open_window(const std::filesystem::path& data_dir);

// The data folder as this process uses it: a shared flock of the folder
// itself, held from start-up until the runtime has stopped. The instance
// lock goes before the runtime stops, so the instance that takes it next may
// find the last one still saving; `alone` tells that no other process held
// the folder when this one took it, so that nothing of ours writes there.
struct FolderUse {
  platform::UniqueFd folder;  // empty when the folder could not be locked
  bool alone = false;
};
FolderUse use_data_folder(const std::filesystem::path& data_dir);

}  // namespace app
