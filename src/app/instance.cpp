#include "app/instance.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace app {

namespace {

common::Result<platform::UniqueFd> open_file(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return common::os_failure(errno);
  return platform::UniqueFd(fd);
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
  int locked = -1;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return Lock::taken;
  if (errno == EWOULDBLOCK) return Lock::held_elsewhere;
  return common::os_failure(errno);
}

common::Status signal_open_window(const std::filesystem::path& data_dir) {
  auto file = open_file(data_dir / open_window_file_name, O_CREAT | O_EXCL);
  if (!file && file.error().os_code != EEXIST) return std::unexpected(file.error());
  return {};
}

}  // namespace app
