// The system random source through getrandom, which never returns short for
// requests of up to 256 bytes once the kernel's pool is ready.

#include "platform/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace platform {

namespace {
constexpr std::size_t largest_request = 256;
}

bool system_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t want = std::min(largest_request, bytes.size() - filled);
    const ssize_t got = getrandom(bytes.data() + filled, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
