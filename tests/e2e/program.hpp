#pragma once
// The built program as a child process with HOME set to a test's folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

class Program {
 public:
  // Starts `file` (the connector unless told) with `args`; the environment is
  // the test's own with HOME = `home` and no XDG_CONFIG_HOME or
  // XDG_DATA_HOME. Standard output
  // and error go to files beside `home`.
  Program(const std::filesystem::path& home, const std::vector<std::string>& args,
          const std::filesystem::path& file = TARVIK_PROGRAM);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();  // kills a process that still runs

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The outcome when the process ends within `limit`.
  std::optional<Outcome> wait_for(std::chrono::milliseconds limit);
  // True while the process has not ended.
  bool running();

 private:
  Outcome collect(int wait_status);

  pid_t pid_ = -1;
  std::optional<int> ended_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Runs the program to its end (at most 30 s).
Outcome run(const std::filesystem::path& home, const std::vector<std::string>& args);

// The data folder under `home`.
std::filesystem::path data_dir(const std::filesystem::path& home);

// Holds the exclusive flock of a file, as a running instance does.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file);
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();
  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// True when nobody holds the file's lock (the test takes and drops it).
bool lock_is_free(const std::filesystem::path& file);

// Every file under `folder` with its content, for "nothing changed" checks.
std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& folder);

}  // namespace e2e
