#include "diagnostics/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/product.hpp"
#include "platform/files.hpp"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view agent = common::product_string;
// The current file is rotated before a line that would take it to this size or
// more; the export takes at most this many bytes of each file.
constexpr std::uintmax_t file_limit = 524'288;
constexpr int file_count = 4;
constexpr std::string_view export_name = "tarvik-connector-diagnostics.txt";

fs::path log_path(const fs::path& folder, int index) {
  return folder / fmt::format("exchange-{}.log", index);
}

common::SystemTime system_now() {
  return std::chrono::time_point_cast<common::SystemTime::duration>(
      std::chrono::system_clock::now());
}

std::optional<std::string> build_line(std::string_view event, common::json::Value details,
                                      common::SystemTime time) {
  common::json::Value line = common::json::Value::object();
  line["agent"] = agent;
  line["details"] = std::move(details);
  line["event"] = event;
  line["time"] = common::rfc3339_utc(time);
  return common::json::dump_compact(line);
}

// Unlinks or renames one file; a missing source is not an error.
bool unlink_if_present(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool rename_if_present(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT;
}

// Drops file 3 and shifts 2 -> 3, 1 -> 2, 0 -> 1; stops at the first real error.
bool rotate(const fs::path& folder) {
  if (!unlink_if_present(log_path(folder, file_count - 1))) return false;
  for (int index = file_count - 2; index >= 0; --index) {
    if (!rename_if_present(log_path(folder, index), log_path(folder, index + 1))) return false;
  }
  return true;
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

void append_line(const fs::path& folder, const std::string& line) {
  if (!platform::create_private_folders(folder)) return;
  const fs::path current = log_path(folder, 0);
  if (size_or_zero(current) + line.size() >= file_limit && !rotate(folder)) return;
  auto opened = platform::open_for_writing(current, O_APPEND | O_CREAT);
  // A FIFO or device in the file's place would block or swallow the line.
  if (!opened || !platform::is_regular_file(opened->get())) return;
  const platform::UniqueFd fd = std::move(*opened);
  struct stat before{};
  if (::fstat(fd.get(), &before) != 0) return;
  // The line and its line feed go out in one write; a write that stops part
  // way (a full disk, a size limit) is cut back, so no broken line is left for
  // the next record to run into.
  if (!platform::write_all(fd.get(), line + '\n')) (void)::ftruncate(fd.get(), before.st_size);
}

// Appends at most file_limit bytes of the file; false when a read fails.
bool read_head(int fd, std::string& out) {
  std::array<char, 65'536> buffer{};
  std::uintmax_t left = file_limit;
  while (left > 0) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uintmax_t>(n);
  }
  return true;
}

std::optional<int> http_status(std::string_view message) {
  const auto at = message.find("HTTP ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = message.substr(at + 5, 3);
  if (digits.size() != 3) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 100 || value > 599) return std::nullopt;
  return value;
}

common::json::Value failure_details(std::string_view message) {
  common::json::Value details = common::json::Value::object();
  const auto status = http_status(message);
  details["httpStatus"] = status ? common::json::Value(*status) : common::json::Value(nullptr);
  details["reason"] = classify(message);
  return details;
}

}  // namespace

void remove_stale_temp_files(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / "diagnostics", ec), end; !ec && it != end; it.increment(ec)) {
    // A link is not followed: the journal folders are folders of their own.
    std::error_code entry_error;
    if (it->symlink_status(entry_error).type() == fs::file_type::directory) {
      platform::remove_temp_files(it->path());
    }
  }
}

Journal::Journal(fs::path data_dir, std::uint64_t cabinet)
    : Journal(std::move(data_dir), cabinet, system_now) {}

Journal::Journal(fs::path data_dir, std::uint64_t cabinet, Clock now)
    : folder_(std::move(data_dir) / "diagnostics" / std::to_string(cabinet)), now_(std::move(now)) {}

void Journal::record(std::string_view event, common::json::Value details) const {
  try {
    const auto line = build_line(event, std::move(details), now_());
    if (line) append_line(folder_, *line);
  } catch (...) {
    // The journal never disturbs the operation it logs.
  }
}

void Journal::failure(std::string_view event, std::string_view message) const {
  try {
    record(event, failure_details(message));
  } catch (...) {
    // As in record: nothing reaches the caller.
  }
}

void Journal::failure(std::string_view event, const common::Error& error) const {
  try {
    common::json::Value details = failure_details(error.message);
    // Only the file's name: the rest of its path names the user's home folder.
    if (!error.file.empty()) details["file"] = fs::path(error.file).filename().string();
    if (error.os_code != 0) details["systemError"] = error.os_text;
    record(event, std::move(details));
  } catch (...) {
    // As in record: nothing reaches the caller.
  }
}

common::Result<std::string> Journal::export_text() const {
  std::string out = fmt::format("{}\n", agent);
  for (int index = file_count - 1; index >= 0; --index) {
    const fs::path path = log_path(folder_, index);
    auto opened = platform::open_for_reading(path);
    if (!opened) {
      if (opened.error() == ENOENT) continue;
      return common::fail("Не удалось открыть журнал обмена");
    }
    // A FIFO, device or folder could block or never end: only a regular file is read.
    if (!platform::is_regular_file(opened->get()) || !read_head(opened->get(), out)) {
      return common::fail("Не удалось прочитать журнал обмена");
    }
  }
  return out;
}

common::Result<fs::path> Journal::export_file() const {
  auto text = export_text();
  if (!text) return std::unexpected(text.error());
  if (!platform::create_private_folders(folder_)) return common::fail("Не удалось создать папку журнала");
  auto temp = platform::create_temp_file(folder_);
  if (!temp) return common::fail("Не удалось подготовить журнал для поддержки");
  if (!platform::write_all(temp->fd(), *text)) {
    return common::fail("Не удалось записать журнал для поддержки");
  }
  fs::path target = folder_ / export_name;
  if (!temp->commit_over(target)) return common::fail("Не удалось сохранить журнал для поддержки");
  return target;
}

}  // namespace diagnostics
