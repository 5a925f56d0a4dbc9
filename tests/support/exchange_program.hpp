#pragma once
// Runs tests/programs/exchange_once, one exchange in a process of its own,
// against the fakes of an exchange test, and kills it (SIGKILL) from a fake's
// handler at the moment a test chooses.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "support/exchange_fixture.hpp"

namespace exchange_test {

class ExchangeProgram {
 public:
  struct Outcome {
    bool killed = false;
    int status = -1;  // exit status when not killed
    std::string output;
  };

  // Writes the fake service's CA next to the fixture's files; the data folder
  // must hold the "settings.json" the program runs with.
  explicit ExchangeProgram(const ExchangeWorld& fixture);

  // Runs the program once with the given limit; with `killing` the first
  // kill_if(true) of this run kills it.
  Outcome run(std::chrono::milliseconds limit, bool killing);

  // Faults of tests/support/process_faults.cpp for one run.
  struct Faults {
    long kill_at_step = 0;  // 0: no kill
    long full_at_step = 0;  // from this step on every file step fails; 0: none
    std::chrono::seconds clock_shift{0};
  };
  // Runs the program once with the faults preloaded; `killed` tells that the
  // program killed itself at the step.
  Outcome run(std::chrono::milliseconds limit, const Faults& faults);

  // On a fake's thread: when killing is on for this run and `now` holds, kills
  // the program and holds the caller (and so the fake's answer) until the
  // program is reaped, so it can never receive that answer.
  void kill_if(bool now);

 private:
  Outcome spawn(std::chrono::milliseconds limit, bool killing, char** environment);

  const ExchangeWorld& fixture_;
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable reaped_changed_;
  pid_t pid_ = 0;
  bool armed_ = false;
  bool killed_ = false;
  bool reaped_ = false;
};

}  // namespace exchange_test
