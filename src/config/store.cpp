// The one reader and writer of the data folder's JSON files. A save writes a
// temporary file in the target's folder, checks its size, forces it to disk
// and renames it over the target, so the target is always old or new, whole.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.hpp"
#include "platform/files.hpp"

namespace config {

namespace detail {

namespace {

bool holds_zero_byte(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// A failed save: the fixed sentence for the window, with the file and the
// system's reason (when there is one) for the journal.
std::unexpected<common::Error> save_failed(std::string message, const std::filesystem::path& path,
                                           int code = 0) {
  return std::unexpected(common::Error{std::move(message), code,
                                       code != 0 ? std::strerror(code) : std::string(), path.string()});
}

std::unexpected<common::Error> write_failed(const std::filesystem::path& path, int code) {
  return save_failed("Не удалось записать файл", path, code);
}

// A text written by a codec goes to the file in pieces of this size (1 MiB
// measured faster than 64 KiB and than 4 MiB for an 8 MiB file).
constexpr std::size_t write_piece = std::size_t{1} << 20;

}  // namespace

std::unexpected<common::Error> corrupt_file() {
  return common::fail("Повреждён файл настроек или состояния обмена");
}

std::unexpected<common::Error> unwritable_file() { return common::fail("Не удалось записать файл"); }

common::Result<std::optional<std::string>> read_local_file(const std::filesystem::path& path) {
  if (holds_zero_byte(path)) return common::fail("Не удалось прочитать настройки или состояние обмена");
  auto opened = platform::open_for_reading(path);
  if (!opened) {
    if (opened.error() == ENOENT) return std::optional<std::string>{};
    return common::fail("Не удалось прочитать настройки или состояние обмена");
  }
  platform::UniqueFd fd = std::move(*opened);
  // A FIFO, device or folder could block or never end: only a regular file is read.
  if (!platform::is_regular_file(fd.get())) return common::fail("Не удалось прочитать локальный файл");
  std::string bytes;
  constexpr std::size_t cap = file_size_limit + 1;
  char buffer[65536];
  while (bytes.size() < cap) {
    const std::size_t want = std::min(sizeof buffer, cap - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail("Не удалось прочитать локальный файл");
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fd.reset();
  if (bytes.size() > file_size_limit) return common::fail("Локальный файл превысил лимит");
  return std::optional<std::string>(std::move(bytes));
}

namespace {

// Writes a new file's bytes through `write` (given its descriptor), checks
// its size, forces it to disk and renames it over `path`.
common::Status replace_with(const std::filesystem::path& path,
                            const std::function<common::Status(int fd)>& write) {
  if (path.empty() || !path.has_filename()) return common::fail("Не найдена папка файла");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (holds_zero_byte(path)) return common::fail("Не удалось подготовить файл");

  auto temp = platform::create_temp_file(folder);
  if (!temp) return save_failed("Не удалось подготовить файл", path, temp.error());
  // From here on the temporary file is deleted on every early return.
  if (auto written = write(temp->fd()); !written) return written;
  struct stat info {};
  if (::fstat(temp->fd(), &info) != 0) {
    return save_failed("Не удалось проверить размер локального файла", path, errno);
  }
  if (static_cast<std::uintmax_t>(info.st_size) > file_size_limit) {
    return save_failed("Локальный файл превысил лимит", path);
  }
  if (auto flushed = platform::full_flush(temp->fd()); !flushed) {
    return save_failed("Не удалось сохранить файл", path, flushed.error());
  }
  if (auto renamed = temp->commit_over(path); !renamed) {
    return save_failed("Не удалось заменить файл", path, renamed.error());
  }
  return {};
}

}  // namespace

common::Status replace_local_file(const std::filesystem::path& path, std::string_view text) {
  return replace_with(path, [&](int fd) -> common::Status {
    if (auto written = platform::write_all(fd, text); !written) return write_failed(path, written.error());
    return {};
  });
}

common::Status replace_local_file(const std::filesystem::path& path,
                                  const std::function<void(common::json::PrettyWriter&)>& write) {
  return replace_with(path, [&](int fd) -> common::Status {
    int error = 0;
    common::json::PrettyWriter writer(
        [&](std::string_view piece) {
          auto written = platform::write_all(fd, piece);
          if (!written) error = written.error();
          return written.has_value();
        },
        write_piece);
    write(writer);
    const bool whole = std::move(writer).finish_into_sink();
    if (error != 0) return write_failed(path, error);
    if (!whole) return unwritable_file();
    return {};
  });
}

}  // namespace detail

}  // namespace config
