#pragma once
// What every figure program shares: the fakes in a process of their own,
// the connector's own usage (CPU of all its threads, peak resident growth),
// a failed check that ends the program, and the rows of the figure table.
//
//   bench::FakeProcess fakes([] { ...build the fakes...; return answerer; });
//   const auto used = bench::measure([&] { ...the connector's work... });
//   bench::check(happened, "what did not happen");
//   bench::row({"steady tick", used.cpu_ms, "ms CPU", 15, floor.cpu_ms});

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace bench {

using common::json::Value;

// Ends the program with status 1 and the message when `ok` is false.
void check(bool ok, const std::string& message);

// The fakes run in a child process forked before the connector starts any
// thread, so the connector's usage holds nothing of theirs. The child builds
// them with `start`, which returns how it answers the parent's questions;
// a question {"op":"quit"} ends it.
class FakeProcess {
 public:
  using Answerer = std::function<Value(const Value& question)>;
  explicit FakeProcess(const std::function<Answerer()>& start);
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;
  ~FakeProcess();

  // The child's answer; the program fails when the child is gone.
  Value ask(const Value& question);

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

struct Usage {
  double cpu_ms = 0;          // user and system time of every thread of this process
  double wall_ms = 0;
  double rss_growth_mib = 0;  // peak resident size during the work less the size before it
};

// The usage of `work`, run once in this process.
Usage measure(const std::function<void()>& work);

// The least CPU and wall time of `runs` runs of `work` (each run measured as
// `measure` does) and the largest resident growth of any: a run that another
// process on the machine slowed down does not set the figure. The best run is
// a warm one: what only a process's first run pays (a first connect's driver
// load and trust store, new helper threads, fresh memory) is left out, on the
// connector's side and the floor's alike. `after`, when given, runs unmeasured
// after each run (to free what the run made).
Usage best_of(int runs, const std::function<void()>& work, const std::function<void()>& after = {});

// One line of the figure table. `floor` is what a minimal client spends on the
// same exchange with the same fakes; absent where no such client applies.
// The goal is met when the value stays below `goal` and its ratio to the
// floor below `ratio_goal`, where each is given.
struct Row {
  std::string figure;
  double value = 0;
  std::string unit;
  std::optional<double> goal{};
  std::optional<double> floor{};
  std::optional<double> ratio_goal{};
};
// Prints the row for scripts/bench ("ROW\t..." fields) and for people.
void row(const Row& line);

// The text of a whole file; fails the program when it cannot be read.
std::string read_all(const std::string& path);

}  // namespace bench
