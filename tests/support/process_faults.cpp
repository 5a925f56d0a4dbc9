// Faults for a test program's process, preloaded (LD_PRELOAD) by the test
// that starts it, set by two environment variables:
//
//   TARVIK_FAULT_KILL_AT=N      the process kills itself (SIGKILL) just before
//                               its Nth call of fsync, rename or renameat2,
//                               so that every moment between two file steps
//                               can be a crash;
//   TARVIK_FAULT_FULL_AT=N      from its Nth call of fsync, rename or
//                               renameat2 on, each fails with ENOSPC, as on a
//                               disk that has just become full;
//   TARVIK_FAULT_CLOCK_SHIFT=S  the wall clock (CLOCK_REALTIME through
//                               clock_gettime) runs S seconds ahead (or behind).

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

long from_environment(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> steps{0};

// Counts a file step; true when it is to fail as on a full disk.
bool file_step() {
  static const long kill_at = from_environment("TARVIK_FAULT_KILL_AT");
  static const long full_at = from_environment("TARVIK_FAULT_FULL_AT");
  const long step = ++steps;
  if (kill_at > 0 && step == kill_at) ::kill(::getpid(), SIGKILL);
  if (full_at > 0 && step >= full_at) {
    errno = ENOSPC;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (file_step()) return -1;
  return real(fd);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (file_step()) return -1;
  return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (file_step()) return -1;
  return real(from_dir, from, to_dir, to, flags);
}

int clock_gettime(clockid_t clock, struct timespec* time) {
  static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  static const long shift = from_environment("TARVIK_FAULT_CLOCK_SHIFT");
  const int result = real(clock, time);
  if (result == 0 && clock == CLOCK_REALTIME) time->tv_sec += shift;
  return result;
}

}  // extern "C"
