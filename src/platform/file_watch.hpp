#pragma once
// A watch for a file that another process creates: the callback runs on the
// main loop of the thread that made the watch whenever a file of that path
// appears, so that nothing needs to look for it on a timer.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/result.hpp"

namespace platform {

class FileWatch {
 public:
  // Watches `path` (its folder must exist); `on_created` runs for each file
  // created at the path, also one moved there. "Не удалось следить за файлом"
  // when the system gives no watch.
  static common::Result<FileWatch> created(const std::filesystem::path& path,
                                           std::function<void()> on_created);

  FileWatch(FileWatch&&) noexcept;
  FileWatch& operator=(FileWatch&&) noexcept;
  ~FileWatch();

 private:
  struct Monitor;
  explicit FileWatch(std::unique_ptr<Monitor> monitor);
  std::unique_ptr<Monitor> monitor_;
};

}  // namespace platform
