/*
 * File helpers over POSIX calls: owned descriptors, temporary files, private folders, listing,
 * deletion, full writes and renames. A safe replacement runs create_temp_file, write_all,
 * full_flush and then a commit; a TempFile destroyed before its commit deletes its file. Most
 * failures come back as the errno value, taken before another call can change it. Folder clean-up
 * works relative to open descriptors and does not follow symbolic links found inside.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far before taking the other's; release leaves the other at -1,
    // so just one owner closes it.
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TempFile::~TempFile() {
  // After a commit the old name no longer belongs to this object, so nothing is deleted. An empty
  // path means there is no file to delete.
  if (!committed_ && !path_.empty()) {
    fd_.reset();
    ::unlink(path_.c_str());
  }
}

std::expected<void, int> TempFile::commit_over(const std::filesystem::path& target) {
  auto renamed = rename_over(path_, target);
  // Set only on success: after a failed rename the destructor still removes the temporary file.
  if (renamed) committed_ = true;
  return renamed;
}

std::expected<void, int> TempFile::commit_new(const std::filesystem::path& target) {
  auto renamed = rename_no_replace(path_, target);
  if (renamed) committed_ = true;
  return renamed;
}

std::string random_alnum(std::size_t count) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Draws one byte per round; a failed draw or a dropped byte adds nothing, so the loop runs until
  // the length is reached. Byte 247 gives 247 % 62 = 61, the last character, "9".
  while (out.size() < count) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) continue;
    // 248 = 4 * 62: bytes above it are dropped so every character is equally likely.
    if (byte < 248) out += alphabet[byte % alphabet.size()];
  }
  return out;
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // c_str() would end at an embedded NUL, and stat would then describe a different, shorter path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Device and inode tell which file it is; size and the two times tell whether it changed. A file
  // replaced by rename shows up through its inode even when its size is equal.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

std::expected<UniqueFd, int> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<UniqueFd, int> open_for_writing(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  UniqueFd owned(fd);
  // Without O_CREAT the mode of an existing file is left alone.
  if ((flags & O_CREAT) != 0) {
    // The umask can only take bits away, but a file found in place may carry
    // more: either way it ends owner-only.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    // The mask 07777 also covers the set-ID and sticky bits, so 04600 is reset as well as 0644.
    if (S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
      return std::unexpected(errno);
    }
  }
  return owned;
}

bool is_regular_file(int fd) {
  // Asks about the open descriptor, so the answer holds for the file being used even if its path
  // now names another.
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<TempFile, int> create_temp_file(const std::filesystem::path& folder) {
  constexpr int attempts = 100;
  int error = EEXIST;
  // Only a name already taken leads to another try; any other error ends the loop at once. O_EXCL
  // makes the open fail rather than reuse an existing file or follow a link.
  for (int i = 0; i < attempts && error == EEXIST; ++i) {
    auto path = folder / (".tmp" + random_alnum(6));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      UniqueFd owned(fd);
      // The umask may have removed owner bits from the requested 0600; this restores them.
      if (::fchmod(fd, 0600) != 0) {
        error = errno;
        ::unlink(path.c_str());
        return std::unexpected(error);
      }
      return TempFile(std::move(owned), std::move(path));
    }
    error = errno;
  }
  return std::unexpected(error);
}

bool is_temp_file_name(std::string_view name) {
  constexpr std::string_view prefix = ".tmp";
  // Must match the names create_temp_file makes: ".tmp" and six letters or digits, ten characters
  // in all, such as ".tmpAb3xY9".
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

namespace {

// The names in an open folder, read through a descriptor of its own.
std::expected<std::vector<std::string>, int> names_in(int folder) {
  // closedir closes the descriptor it was given, so a duplicate keeps the caller's open. Both
  // share one read position, hence the rewind before reading.
  const int listing = ::dup(folder);
  if (listing < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return std::unexpected(error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

void remove_temp_files(const std::filesystem::path& folder) {
  // A folder path that is itself a symbolic link is refused, and clean-up then does nothing.
  auto opened = open_folder(AT_FDCWD, folder);
  if (!opened) return;
  auto names = names_in(opened->get());
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat info {};
    // The name alone is not enough: a folder or link with a matching name stays.
    if (!is_temp_file_name(name) ||
        ::fstatat(opened->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    ::unlinkat(opened->get(), name.c_str(), 0);
  }
}

std::expected<void, int> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    // For /a/b this tries "/", "/a" and "/a/b" in turn. Folders already there keep their mode, and
    // a link to a folder counts as one because stat follows it.
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) {
      // A umask such as 0277 takes owner bits too: the new folder gets them back.
      if (::chmod(made.c_str(), 0700) != 0) return std::unexpected(errno);
      continue;
    }
    if (errno != EEXIST) return std::unexpected(errno);
    struct stat info {};
    if (::stat(made.c_str(), &info) != 0) return std::unexpected(errno);
    if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
  }
  return {};
}

std::expected<UniqueFd, int> open_folder(int parent, const std::filesystem::path& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// Empties the folder depth first, since only an empty folder can be removed, and leaves the folder
// itself. The first error stops the work, with earlier deletions already done. A symbolic link is
// unlinked, not entered.
std::expected<void, int> remove_folder_contents(int folder) {
  auto names = names_in(folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISDIR(info.st_mode)) {
      auto inner = open_folder(folder, name);
      if (!inner) return std::unexpected(inner.error());
      if (auto emptied = remove_folder_contents(inner->get()); !emptied) return emptied;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
    } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
      return std::unexpected(errno);
    }
  }
  return {};
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes; the rest goes in the next round. Zero progress counts
    // as EIO, which prevents an endless loop.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> rename_over(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  // Replaces an existing target in one step, so other processes see either the old file or the new
  // one.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  // Fails with EEXIST when the target exists; the kernel checks and renames in one step, leaving
  // no gap for another process to create it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

}  // namespace platform
