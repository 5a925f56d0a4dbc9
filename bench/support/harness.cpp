/*
 * Measures the CPU time, wall time and memory growth of a piece of work and prints the figures as
 * tab-separated rows against a goal and a floor. FakeProcess runs the fakes in a forked child,
 * which keeps their cost out of the parent's figures, and talks to it in JSON lines over a socket
 * pair, one question and one answer at a time. Failures in the harness and in its callers go
 * through check(), which ends the process.
 */
#include "support/harness.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

// The newline ends the message; dump() escapes those inside strings, so none can appear earlier.
// Invalid UTF-8 is replaced, where the default would throw.
bool write_line(int fd, const Value& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Collects reads until one ends in a newline, since a long message arrives in pieces. Empty when
// the peer closed or the read failed.
std::optional<Value> read_line(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    // One line per message and one message in flight: reading past the line never happens.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.back() == '\n') break;
  }
  return common::json::parse_strict(text);
}

[[noreturn]] void serve_child(int fd, const std::function<FakeProcess::Answerer()>& start) {
  int status = 0;
  {
    // Lives in an inner block so that it is destroyed before _exit(), which runs no destructors.
    const FakeProcess::Answerer answer = start();
    for (;;) {
      auto question = read_line(fd);
      // A closed socket ends the loop as "quit" does, so the child does not outlive a parent that
      // died.
      if (!question || question->value("op", "") == "quit") break;
      if (!write_line(fd, answer(*question))) {
        status = 1;
        break;
      }
    }
  }
  ::close(fd);
  // No exit handlers: they belong to the parent (its temporary folders, its buffers).
  ::_exit(status);
}

// User plus system time of all threads of this process; a child's time is not in it.
double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A line "Name:   1234 kB" of /proc/self/status, in MiB.
double status_mib(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps a longer name with the same start from matching. strtod() skips the blanks
    // and stops at the unit: 2048 kB gives 2.
    if (line.starts_with(name + ":")) return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
  }
  check(false, "no " + name + " in /proc/self/status");
  return 0;
}

// Starts a new peak of the resident size from the size now.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Closed before the check because the write is buffered, and a refusal by the kernel shows only
  // once it is flushed.
  clear.close();
  check(static_cast<bool>(clear), "the peak resident size cannot be reset (/proc/self/clear_refs)");
}

std::string number(double value) {
  // Fewer decimals as the value grows: 123.4 prints as 123, 12.34 as 12.3, 1.234 as 1.23 and
  // 0.01234 as 0.0123.
  char text[64];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : value >= 0.1 ? "%.2f" : "%.4f",
                value);
  return text;
}

}  // namespace

void check(bool ok, const std::string& message) {
  if (ok) return;
  std::fprintf(stderr, "bench failed: %s\n", message.c_str());
  std::fflush(nullptr);
  std::exit(1);
}

FakeProcess::FakeProcess(const std::function<Answerer()>& start) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  // Text still buffered at the fork would be copied into the child and printed twice if a check()
  // failed there.
  std::fflush(nullptr);
  pid_ = ::fork();
  check(pid_ >= 0, "no fork");
  // Each process closes the end it does not use; otherwise a read would not see the end of the
  // stream when the other side is gone.
  if (pid_ == 0) {
    ::close(fds[0]);
    serve_child(fds[1], start);
  }
  ::close(fds[1]);
  fd_ = fds[0];
}

// Asks the child to stop, then waits for it, so that no zombie process is left.
FakeProcess::~FakeProcess() {
  write_line(fd_, Value{{"op", "quit"}});
  ::close(fd_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

Value FakeProcess::ask(const Value& question) {
  check(write_line(fd_, question), "the fakes' process is gone");
  auto answer = read_line(fd_);
  check(answer.has_value(), "the fakes' process gave no answer to " + question.dump());
  return std::move(*answer);
}

// The peak is reset before the size is read, so the growth is the highest point during the work
// above its start, including memory freed again before the end.
Usage measure(const std::function<void()>& work) {
  reset_peak();
  const double rss_before = status_mib("VmRSS");
  const double cpu_before = cpu_ms();
  const auto wall_before = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wall_before;
  Usage usage;
  usage.cpu_ms = cpu_ms() - cpu_before;
  usage.wall_ms = wall.count();
  usage.rss_growth_mib = status_mib("VmHWM") - rss_before;
  return usage;
}

// `after` runs outside the measured part, for cleanup between runs. Each figure is chosen on its
// own, the lowest times and the largest memory growth, so the result can combine several runs.
Usage best_of(int runs, const std::function<void()>& work, const std::function<void()>& after) {
  check(runs > 0, "no run to measure");
  Usage best;
  for (int run = 0; run < runs; ++run) {
    const Usage usage = measure(work);
    if (after) after();
    if (run == 0) {
      best = usage;
      continue;
    }
    best.cpu_ms = std::min(best.cpu_ms, usage.cpu_ms);
    best.wall_ms = std::min(best.wall_ms, usage.wall_ms);
    best.rss_growth_mib = std::max(best.rss_growth_mib, usage.rss_growth_mib);
  }
  return best;
}

void row(const Row& line) {
  std::string goal;
  bool met = true;
  if (line.goal) {
    goal = "< " + number(*line.goal) + " " + line.unit;
    met = line.value < *line.goal;
  }
  // A missing or zero floor gives no ratio, which avoids a division by zero.
  const bool has_ratio = line.floor && *line.floor > 0;
  const double ratio = has_ratio ? line.value / *line.floor : 0;
  if (line.ratio_goal) {
    goal += (goal.empty() ? "< " : ", < ") + number(*line.ratio_goal) + "x floor";
    // A ratio goal without a usable floor counts as not met. With value 3, floor 2 and a ratio
    // goal of 2, the ratio 1.5 meets it.
    met = met && has_ratio && ratio < *line.ratio_goal;
  }
  const bool any_goal = line.goal || line.ratio_goal;
  const std::string floor = line.floor ? number(*line.floor) + " " + line.unit : "-";
  std::printf("ROW\t%s\t%s %s\t%s\t%s\t%s\t%s\n", line.figure.c_str(), number(line.value).c_str(),
              line.unit.c_str(), any_goal ? goal.c_str() : "-", !any_goal ? "-" : met ? "met" : "NOT MET",
              floor.c_str(), has_ratio ? (number(ratio) + "x").c_str() : "-");
  std::fflush(stdout);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  check(static_cast<bool>(in), "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bench
