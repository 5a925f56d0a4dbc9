// The client end of a loopback connection, looked for among the process's descriptors.

#include "ambrova/own_socket.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

namespace ambrova {

namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Both addresses of a connected IPv4 socket; nothing for any other descriptor.
struct Ends {
  sockaddr_in local{};
  sockaddr_in peer{};
};

// getsockname and getpeername report the full address length even when they cut the address to
// fit, so an IPv6 socket (28 bytes against 16) fails the size test. A listening or unconnected
// socket fails at getpeername.
std::optional<Ends> ends_of(int fd) {
  Ends ends;
  socklen_t local_size = sizeof ends.local;
  socklen_t peer_size = sizeof ends.peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_size) != 0 ||
      local_size != sizeof ends.local || peer_size != sizeof ends.peer ||
      ends.local.sin_family != AF_INET || ends.peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

// Both sides are in network byte order, so equality needs no conversion.
bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// "12" gives 12; "." and ".." fail to parse, and "12a" stops short of the end.
std::optional<int> descriptor_named(const char* name) {
  int fd = -1;
  const char* end = name + std::strlen(name);
  const auto [at, error] = std::from_chars(name, end, fd);
  if (error != std::errc{} || at != end || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

bool from_this_process(int accepted) {
  const auto connection = ends_of(accepted);
  if (!connection) return false;
  std::unique_ptr<DIR, DirClose> dir(::opendir("/proc/self/fd"));
  // Without a listing nothing can be proved, so the connection counts as foreign.
  if (!dir) return false;
  // This descriptor belongs to the stream, which closes it, and shows up in its own listing.
  const int listing = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto fd = descriptor_named(entry->d_name);
    if (!fd || *fd == listing || *fd == accepted) continue;
    // A descriptor closed by another thread since it was listed yields nothing here, and the scan
    // goes on.
    const auto ends = ends_of(*fd);
    if (ends && same_address(ends->local, connection->peer) &&
        same_address(ends->peer, connection->local)) {
      return true;
    }
  }
  // readdir returns null on an error too, so a listing cut short also ends in refusal.
  return false;
}

}  // namespace ambrova
