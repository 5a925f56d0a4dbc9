#pragma once
// File services: owned descriptors, exclusive temporary files, full flush,
// the two renames and private folders. Every file and folder made here is
// for the owner alone whatever the umask. Failures are errno values; callers
// choose their message.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// A file ".tmp" + 6 random letters or digits, created exclusively with mode
// 0600. It is closed and deleted when dropped, unless commit() moved it into place.
class TempFile {
 public:
  TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), committed_(other.committed_) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Renames the file over `target`; on success the file is no longer deleted.
  std::expected<void, int> commit_over(const std::filesystem::path& target);
  // Renames the file to `target` only when no file of that name exists.
  std::expected<void, int> commit_new(const std::filesystem::path& target);
  // Leaves the file where it is, under its temporary name, when dropped.
  void keep() { committed_ = true; }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Opens the file read-only without blocking: a FIFO without a writer would
// otherwise hold the open forever.
std::expected<UniqueFd, int> open_for_reading(const std::filesystem::path& path);
// Opens the file write-only without blocking, as a FIFO without a reader would
// hold it too (it fails with ENXIO then); `flags` adds O_CREAT, O_EXCL or
// O_APPEND. With O_CREAT a regular file ends with mode 0600, whether it was
// made now or found with other permissions.
std::expected<UniqueFd, int> open_for_writing(const std::filesystem::path& path, int flags);
// True when the descriptor is a regular file (not a FIFO, device, socket or folder).
bool is_regular_file(int fd);

std::expected<TempFile, int> create_temp_file(const std::filesystem::path& folder);
// True for a name TempFile gives: ".tmp" and 6 letters or digits.
bool is_temp_file_name(std::string_view name);
// Deletes the regular files of `folder` (not of its subfolders) named as
// TempFile names them: what a process killed before its rename left. Only
// for a folder no running save of ours writes into. Best effort.
void remove_temp_files(const std::filesystem::path& folder);

// Creates `folder` and every missing parent, each new one with mode 0700
// whatever the umask; folders that exist are left as they are. ENOTDIR when
// a part of the path is something other than a folder.
std::expected<void, int> create_private_folders(const std::filesystem::path& folder);
// Opens the folder itself read-only: never through a symbolic link, never
// anything but a folder (ENOTDIR or ELOOP). `parent` is a folder's descriptor
// for a relative `name`, or AT_FDCWD.
std::expected<UniqueFd, int> open_folder(int parent, const std::filesystem::path& name);
// Deletes everything inside the open folder, subfolders included, without
// following a symbolic link anywhere (a link is deleted, not its target).
std::expected<void, int> remove_folder_contents(int folder);

// Writes every byte, repeating on EINTR; a write that accepts nothing fails.
std::expected<void, int> write_all(int fd, std::string_view bytes);
// Forces the file's data to permanent storage, repeating on EINTR.
std::expected<void, int> full_flush(int fd);
std::expected<void, int> rename_over(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
// Refuses with EEXIST when `to` exists.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// What tells one version of a file from another without reading it: a file
// replaced by a rename is another inode, one written in place has another
// size or change time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; nothing when there is none to be had
// (a missing file, or one that cannot be looked at).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// `count` characters drawn from A-Z, a-z and 0-9 with the system's random source.
std::string random_alnum(std::size_t count);

}  // namespace platform
