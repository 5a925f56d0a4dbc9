#include "app/instance.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace app {

namespace {

common::Result<platform::UniqueFd> open_file(const std::filesystem::path& path, int flags) {
  auto opened = platform::open_for_writing(path, flags);
  if (!opened) return common::os_failure(opened.error());
  // Only a regular file can carry the lock: a FIFO or device is refused with
  // the error the system gives a FIFO that has no reader.
  if (!platform::is_regular_file(opened->get())) return common::os_failure(ENXIO);
  return std::move(*opened);
}

int flock_retrying(int fd, int operation) {
  int locked = -1;
  do {
    locked = ::flock(fd, operation);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

}  // namespace

common::Result<platform::UniqueFd> open_lock_file(const std::filesystem::path& data_dir) {
  return open_file(data_dir / lock_file_name, O_CREAT);
}

common::Result<platform::UniqueFd> open_existing_lock_file(const std::filesystem::path& data_dir) {
  auto file = open_file(data_dir / lock_file_name, 0);
  if (!file && file.error().os_code == ENOENT) return platform::UniqueFd();
  return file;
}

common::Result<Lock> try_lock(const platform::UniqueFd& file) {
  if (flock_retrying(file.get(), LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  if (errno == EWOULDBLOCK) return Lock::held_elsewhere;
  return common::os_failure(errno);
}

FolderUse use_data_folder(const std::filesystem::path& data_dir) {
  auto folder = platform::open_folder(AT_FDCWD, data_dir);
  if (!folder) return {};
  // Only a process that is not stopping takes it whole, and only for a moment:
  // it keeps the folder shared, as every other process of ours does.
  const bool alone = flock_retrying(folder->get(), LOCK_EX | LOCK_NB) == 0;
  if (flock_retrying(folder->get(), LOCK_SH | LOCK_NB) != 0) return {};
  return {std::move(*folder), alone};
}

common::Status signal_open_window(const std::filesystem::path& data_dir) {
  auto file = open_file(data_dir / open_window_file_name, O_CREAT | O_EXCL);
  if (!file && file.error().os_code != EEXIST) return std::unexpected(file.error());
  return {};
}

}  // namespace app
