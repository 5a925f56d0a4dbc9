/*
 * Starts exchange_once as a child process, waits for it and reports how it ended and what it
 * printed. Both run overloads go through spawn, which writes the run file, starts the child and
 * reaps it. Meanwhile a fake's thread may call kill_if; the two threads share pid_, armed_,
 * killed_ and reaped_ under mutex_, and reaped_changed_ tells the killer that the child is gone.
 */
#include "support/exchange_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

extern char** environ;

namespace exchange_test {

namespace {

constexpr const char* program = TARVIK_TEST_BINARY_DIR "/exchange_once";
constexpr const char* faults_library = TARVIK_TEST_BINARY_DIR "/libprocess_faults.so";

}  // namespace

ExchangeProgram::ExchangeProgram(const ExchangeWorld& fixture)
    : fixture_(fixture), folder_(fixture.dir_.path()) {
  // A killed client leaves the fake service writing into a closed connection.
  std::signal(SIGPIPE, SIG_IGN);
  // spawn passes this same path to the program as "ca_file", so the two names must stay equal.
  fixture_.service_.ca().write_cert(folder_ / "service-ca.pem");
}

ExchangeProgram::Outcome ExchangeProgram::run(std::chrono::milliseconds limit, bool killing) {
  auto outcome = spawn(limit, killing, environ);
  // Status -1 without a kill from kill_if means the program crashed or never started, and a kill
  // without -1 means it exited first; either fails the test.
  EXPECT_EQ(outcome.status == -1, outcome.killed) << outcome.output;
  return outcome;
}

ExchangeProgram::Outcome ExchangeProgram::run(std::chrono::milliseconds limit, const Faults& faults) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // Inherited settings of these two variables are dropped so that the entries added below are
    // the only ones and no earlier duplicate can win.
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("ASAN_OPTIONS=")) entries.emplace_back(text);
  }
  entries.push_back("LD_PRELOAD=" + std::string(faults_library));
  // A sanitizer's runtime would refuse to come after the preloaded library.
  entries.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  // Zero is passed on as it is, and the library treats it as no fault: kill_at_step 3 gives
  // "TARVIK_FAULT_KILL_AT=3", 0 leaves the kill off.
  entries.push_back("TARVIK_FAULT_KILL_AT=" + std::to_string(faults.kill_at_step));
  entries.push_back("TARVIK_FAULT_FULL_AT=" + std::to_string(faults.full_at_step));
  entries.push_back("TARVIK_FAULT_CLOCK_SHIFT=" + std::to_string(faults.clock_shift.count()));
  std::vector<char*> environment;
  // Pointers are taken only once entries is complete, because a later push_back could move the
  // strings. The list must end with a null pointer.
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  auto outcome = spawn(limit, false, environment.data());
  // kill_if is not armed in this run, so spawn leaves killed false and the death by signal is read
  // from the status.
  outcome.killed = outcome.status == -1;
  return outcome;
}

ExchangeProgram::Outcome ExchangeProgram::spawn(std::chrono::milliseconds limit, bool killing,
                                                char** environment) {
  const auto& service = fixture_.service_;
  const common::json::Value job = {{"port", service.port()},
                                   {"ca_file", (folder_ / "service-ca.pem").string()},
                                   {"root", service.account.host_name + "/"},
                                   {"cabinet", service.account.client_id},
                                   {"access_token", service.account.access_token},
                                   {"sql_password", "secret"},
                                   {"limit_ms", limit.count()},
                                   {"client_config", (folder_ / "program-client").string()}};
  testing_support::write_file(folder_ / "run.json", job.dump());
  const std::string out = (folder_ / "out.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string data = fixture_.data_dir().string();
  const std::string run_file = (folder_ / "run.json").string();
  std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(data.c_str()),
                             const_cast<char*>(run_file.c_str()), nullptr};
  pid_t pid = 0;
  {
    // The lock covers the start as well, so a request that reaches a fake at once makes kill_if
    // wait until pid_ holds the new process.
    std::lock_guard lock(mutex_);
    reaped_ = false;
    killed_ = false;
    armed_ = killing;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return {};
    pid_ = pid;
  }
  int status = 0;
  // A signal handled by the test process can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    reaped_ = true;
    // From here until the next armed run, kill_if(true) returns without sending a signal.
    armed_ = false;
    outcome.killed = killed_;
  }
  reaped_changed_.notify_all();
  // An exit with 2 gives 2; an end by a signal such as SIGKILL gives -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = testing_support::read_file(out);
  if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
  return outcome;
}

void ExchangeProgram::kill_if(bool now) {
  std::unique_lock lock(mutex_);
  if (!armed_ || !now) return;
  // Disarming before the kill limits it to one per run: a second handler thread returns at once.
  armed_ = false;
  killed_ = true;
  ::kill(pid_, SIGKILL);
  // Waiting releases mutex_, which spawn needs to set reaped_. The limit of 60 seconds keeps the
  // fake's thread from hanging forever.
  reaped_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reaped_; });
}

}  // namespace exchange_test
