// What a connect leaves of the password's connection string in memory.

#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
      // A short read: the rest of the region was unmapped since the map was
      // read (a thread's stack, a trimmed heap). Reading on from there would
      // go back over the same bytes for ever.
      if (static_cast<std::size_t>(got) < want) break;
      // Overlap chunks by the needle's length so that no copy is cut in two.
      at += static_cast<std::uint64_t>(got);
      if (at < end) at -= std::min<std::uint64_t>(at, needle_masked.size());
    }
  }
  ::close(mem);
  return found;
}

// Places in a core of this process (taken with gdb's gcore: its memory and
// the registers of every thread) holding the unmasked text; -1 without a core.
int copies_in_core(const std::string& needle_masked) {
  const testing_support::TempDir folder;
  const auto core = folder / "core";
  const std::string command = "gcore -o " + core.string() + " " + std::to_string(::getpid()) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  const std::string bytes = testing_support::read_file(core.string() + "." + std::to_string(::getpid()));
  if (bytes.empty()) return -1;
  int found = 0;
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), needle_masked.begin(), needle_masked.end(), [](char byte, char mask) {
      return static_cast<unsigned char>(byte ^ kMask) == static_cast<unsigned char>(mask);
    });
    if (at == bytes.end()) return found;
    ++found;
  }
}

// A masked text's UTF-16 form, masked: the zero high bytes are masked too.
std::string masked_utf16(std::string_view masked_ascii) {
  std::string out;
  for (char c : masked_ascii) {
    out += c;
    out += static_cast<char>(kMask);
  }
  return out;
}

// The login's form of a masked text, masked: each byte with its halves
// swapped, then XOR 0xA5.
std::string masked_scrambled(std::string_view masked_bytes) {
  std::string out;
  for (char c : masked_bytes) {
    const auto byte = static_cast<unsigned char>(c ^ kMask);
    out += static_cast<char>(static_cast<unsigned char>((byte << 4) | (byte >> 4)) ^ 0xA5 ^ kMask);
  }
  return out;
}

// The fake server in a child process, so that what it receives and keeps of
// the login is not in the memory searched. Forked before this process has
// any thread of its own.
class ServerProcess {
 public:
  explicit ServerProcess(fakes::TdsServerOptions options) {
    int port_pipe[2];
    int end_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(end_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(end_pipe[1]);
      {
        fakes::FakeTdsServer server(std::move(options));
        const std::uint16_t port = server.port();
        if (::write(port_pipe[1], &port, sizeof(port)) != sizeof(port)) ::_exit(1);
        char byte = 0;
        while (::read(end_pipe[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(end_pipe[0]);
    end_ = end_pipe[1];
    if (::read(port_pipe[0], &port_, sizeof(port_)) != sizeof(port_)) port_ = 0;
    ::close(port_pipe[0]);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (end_ >= 0) ::close(end_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  std::uint16_t port_ = 0;
};

class PasswordCopies : public ambrova_test::SqlTest {
 protected:
  // Connects with the password to a fake in a child process and drops the client.
  void connect_once(const std::string& password_masked) {
    auto options = options_for();
    options.password = unmasked(password_masked);
    ServerProcess server(std::move(options));
    ASSERT_NE(server.port(), 0);
    auto settings = this->settings();
    settings.sql_port = server.port();
    auto password = common::Secret::from(unmasked(password_masked));
    auto client = ambrova::connect(settings, password, helpers_, far_deadline());
    ASSERT_TRUE(client) << client.error().message;
  }
};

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

// The login's forms of a password short enough to sit whole in a vector
// register: after the helper's wipe, none is in memory or in the registers
// of any thread (a core holds both). Linked as the shipped program is, with
// immediate binding.
TEST_F(PasswordCopies, NoFormOfTheLoginsPasswordOutlivesTheConnect) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed heap blocks are kept intact under AddressSanitizer";
#endif
  const std::string password_masked = masked("Zq7-pass-41");
  ASSERT_NO_FATAL_FAILURE(connect_once(password_masked));
  const std::string in_string = masked("PWD={") + password_masked + masked("}");
  struct Form {
    const char* name;
    std::string bytes_masked;
  };
  const Form forms[] = {
      {"connection string in UTF-16", masked_utf16(in_string)},
      {"password in UTF-16", masked_utf16(password_masked)},
      {"password as the login carries it", masked_scrambled(masked_utf16(password_masked))},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(copies_in_core(form.bytes_masked), 0);
  }
}

}  // namespace
