// The window never spins. Figures:
//   IdleCpuShown: the test build of the program started under the X server
//     of DISPLAY (Xvfb) on a private session bus without a tray, its window
//     shown; its CPU over 30 idle seconds, all threads.
//   IdleCpuHiddenToTray: the same with a tray (the tests' StatusNotifierWatcher)
//     and exchange enabled, started with "--background": the window hides to
//     the tray from its second pass on.
//   Goal of both: under 2 % of one core. Each fails the program (status 1)
//   when the window did not come up (no drawn pass reported through the
//   widgets seam, or for the tray no item registered) or the program ended.
//   PassWithThousandEvents: one pass of the window logic that applies 1,000
//     queued worker events, in a headless ImGui context.
// Run: xvfb-run -a build/bench/window_idle (needs the tests built: the test
// build of the program and the watcher).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <imgui.h>

#include "desktop/app.hpp"
#include "desktop/styles.hpp"

// The environment of this process, which IdleCpu copies, with changes, for the program it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto idle_time = 30s;

// utime + stime of the process (all threads), in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. Cutting two characters past the last ')' makes the next word field 3, which is
  // why the loop counts from 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A failed check of a run: thrown, so that the run's processes and folder
// go before the program ends with status 1.
struct Failed {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failed{message}; }

// A folder of the run, removed with everything in it when the run ends.
class RunFolder {
 public:
  RunFolder() : path_(fs::temp_directory_path() / ("window-idle-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process, ended with SIGTERM and waited for when it goes.
class Child {
 public:
  // Starts `argv` with the environment `env`; with `first_line`, its standard
  // output is read up to its first line break.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* first_line = nullptr) {
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> argp;
    for (auto& text : args) argp.push_back(text.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : vars) envp.push_back(text.data());
    envp.push_back(nullptr);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (first_line != nullptr) {
      if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    const int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (first_line != nullptr) ::close(out[1]);
    if (spawned != 0) {
      if (first_line != nullptr) ::close(out[0]);
      fail(argv[0] + " did not start");
    }
    if (first_line == nullptr) return;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line->push_back(c);
    ::close(out[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;  // never started, or ended and waited for
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // False once it ended (it is then waited for).
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

 private:
  pid_t pid_ = -1;
};

// This environment without the variables the run sets itself.
std::vector<std::string> environment_with(const std::vector<std::string>& own) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=") ||
                          text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("TARVIK_");
    if (!replaced) env.emplace_back(text);
  }
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool has_text(const fs::path& file) {
  std::error_code error;
  return fs::file_size(file, error) > 0 && !error;
}

// The share of one core the program spends while idle, shown or hidden to the tray.
double idle_share(bool hidden_to_tray) {
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  const fs::path program = build / "src" / "tarvik-connector-test";
  const fs::path watcher = build / "tests" / "sni_watcher";
  if (!fs::exists(program) || !fs::exists(watcher)) fail("the test build of the program and the watcher are not built");
  const RunFolder folder;
  const fs::path& home = folder.path();
  const fs::path data = home / ".local" / "share" / "Tarvik.Ambrova";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  double share = 0;
  {
    std::string bus;
    const Child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, environment_with({}), &bus);
    if (bus.empty()) fail("no private session bus");
    const std::vector<std::string> env = environment_with(
        {"HOME=" + home.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
         "TARVIK_TEST_WIDGETS=" + (home / "widgets.txt").string()});
    std::optional<Child> tray;
    if (hidden_to_tray) {
      std::string ready;
      tray.emplace(std::vector<std::string>{watcher.string(), (home / "watcher.log").string()}, env, &ready);
      if (ready != "ready") fail("the watcher did not start");
      std::ofstream(data / "settings.json") << R"({"enabled":true})";
    }
    std::vector<std::string> argv{program.string()};
    if (hidden_to_tray) argv.emplace_back("--background");
    Child connector(argv, env);
    if (!eventually([&] { return has_text(home / "widgets.txt"); }, 20s)) fail("the window did not come up");
    if (hidden_to_tray && !eventually([&] { return has_text(home / "watcher.log"); }, 20s)) {
      fail("the tray did not come up");
    }
    std::this_thread::sleep_for(5s);  // start-up and the first cycle
    const long before = cpu_ticks(connector.pid());
    std::this_thread::sleep_for(idle_time);
    const long used = cpu_ticks(connector.pid()) - before;
    if (!connector.running()) fail("the program ended while idle");
    share = static_cast<double>(used) / ::sysconf(_SC_CLK_TCK) /
            std::chrono::duration<double>(idle_time).count();
  }
  return share;
}

void idle_figure(benchmark::State& state, bool hidden_to_tray) {
  for (auto _ : state) {
    double share = 0;
    try {
      share = idle_share(hidden_to_tray);
    } catch (const Failed& failed) {
      std::fprintf(stderr, "bench failed: %s\n", failed.message.c_str());
      std::fflush(nullptr);
      std::exit(1);
    }
    state.counters["cpu_share_of_one_core"] = share;
    state.counters["goal"] = 0.02;
  }
}

void IdleCpuShown(benchmark::State& state) { idle_figure(state, false); }
void IdleCpuHiddenToTray(benchmark::State& state) { idle_figure(state, true); }
BENCHMARK(IdleCpuShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleCpuHiddenToTray)->Iterations(1)->Unit(benchmark::kSecond);

// A shell without a window: the pass logic only.
class NoWindow final : public platform::Shell {
 public:
  struct Nothing final : platform::RepaintTarget {
    // Nothing to wake: the benchmark loop draws each pass itself.
    void request(std::chrono::milliseconds) override {}
  };
  void send(platform::WindowCommand) override {}
  platform::Repaint repaint() override { return platform::Repaint(repaint_); }
  common::Result<platform::Texture> load_texture(std::string_view,
                                                 const platform::RgbaImage& image) override {
    // No graphics device exists, so the handle is null, but the image's size is kept.
    return platform::Texture{nullptr, image.width, image.height};
  }
  // The same size as the DisplaySize given to ImGui below.
  ImVec2 inner_size() const override { return {710, 690}; }
  bool close_requested() const override { return false; }

 private:
  std::shared_ptr<Nothing> repaint_ = std::make_shared<Nothing>();
};

void PassWithThousandEvents(benchmark::State& state) {
  ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = {710, 690};
  ImGui::GetIO().IniFilename = nullptr;
  (void)platform::add_fonts(desktop::window_fonts());
  NoWindow shell;
  std::optional<desktop::UiNotifier> notifier;
  std::optional<worker::CommandReceiver> receiver;
  desktop::AppServices services;
  services.start_worker = [&](worker::CommandReceiver commands, desktop::UiNotifier events) {
    receiver.emplace(std::move(commands));
    notifier.emplace(std::move(events));
    return common::Status{};
  };
  auto app = desktop::App::create(shell, std::move(services), {},
                                  std::filesystem::temp_directory_path(), false);
  if (!app) {
    state.SkipWithError("the window logic did not start");
    ImGui::DestroyContext();
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) notifier->send(desktop::event::ExchangeStarted{});
    state.ResumeTiming();
    ImGui::NewFrame();
    (*app)->update(shell);
    (*app)->ui(shell);
    ImGui::Render();
  }
  if (!(*app)->screen<desktop::ExchangeScreen>().running) state.SkipWithError("the events were not applied");
  app->reset();
  ImGui::DestroyContext();
}
BENCHMARK(PassWithThousandEvents)->Unit(benchmark::kMicrosecond);

}  // namespace
