// What a connect leaves of the password's connection string in memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::far_deadline;

// Texts are kept masked, so that the search itself holds no plain copy.
constexpr unsigned char kMask = 0x5a;

std::string masked(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c ^ kMask);
  return out;
}

std::string unmasked(std::string_view text) { return masked(text); }

// Places in the process's readable memory holding the unmasked text.
int copies_in_memory(const std::string& needle_masked) {
  std::ifstream maps("/proc/self/maps");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  int found = 0;
  std::vector<unsigned char> chunk(1 << 20);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode >> name;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || name == "[vvar]") continue;
    const auto dash = range.find('-');
    std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Thread stacks and heaps are far smaller; a sanitizer's shadow memory is
    // terabytes of reserved zeros.
    if (end - at > (std::uint64_t{1} << 30)) continue;
    while (at < end) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
      const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      auto begin = chunk.begin();
      const auto stop = chunk.begin() + got;
      for (;;) {
        begin = std::search(begin, stop, needle_masked.begin(), needle_masked.end(),
                            [](unsigned char byte, char mask) {
                              return static_cast<unsigned char>(byte ^ kMask) ==
                                     static_cast<unsigned char>(mask);
                            });
        if (begin == stop) break;
        ++found;
        ++begin;
      }
      // Overlap chunks by the needle's length so that no copy is cut in two.
      at += static_cast<std::uint64_t>(got);
      if (at < end) at -= std::min<std::uint64_t>(at, needle_masked.size());
    }
  }
  ::close(mem);
  return found;
}

class PasswordCopies : public ambrova_test::SqlTest {};

TEST_F(PasswordCopies, NoConnectionStringWithThePasswordOutlivesTheConnect) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps freed blocks whole (its quarantine), so
  // the copies the ODBC libraries free without clearing stay visible there.
  GTEST_SKIP() << "freed heap blocks are kept intact under AddressSanitizer";
#endif
  const std::string password_masked = masked("Zq7-unlikely-password-41");
  auto options = options_for();
  options.password = unmasked(password_masked);
  start(options);
  {
    auto password = common::Secret::from(unmasked(password_masked));
    auto client = ambrova::connect(settings(), password, helpers_, far_deadline());
    ASSERT_TRUE(client) << client.error().message;
  }
  EXPECT_EQ(copies_in_memory(masked("PWD={") + password_masked + masked("}")), 0);
}

}  // namespace
