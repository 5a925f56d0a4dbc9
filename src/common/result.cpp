#include "common/result.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace common {

namespace {

// A name for the kind of an operating-system failure.
const char* os_kind(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EWOULDBLOCK: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case ELOOP: return "FilesystemLoop";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string Error::debug_form() const {
  // An error that has a message prints the message alone, even when it also carries a code.
  if (message.empty() && os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, os_kind(os_code),
                       os_text);
  }
  std::string out = "\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::unexpected<Error> os_failure(int code) {
  return std::unexpected<Error>(Error{{}, code, std::strerror(code), {}});
}

}  // namespace common
