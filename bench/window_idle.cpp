// The window never spins. Two figures:
//   IdleCpu: the program started under the X server of DISPLAY (Xvfb), its
//     CPU over 30 idle seconds, all threads (goal: under 2 % of one core).
//   PassWithThousandEvents: one pass of the window logic that applies 1,000
//     queued worker events, in a headless ImGui context.
// Run: xvfb-run -a build/bench/window_idle

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <imgui.h>

#include "desktop/app.hpp"
#include "desktop/styles.hpp"

extern char** environ;

namespace {

// utime + stime of the process (all threads), in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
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

void IdleCpu(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / ("window-idle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const std::string program = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                              "src" / "tarvik-connector";
  const std::string home_env = "HOME=" + home.string();
  for (auto _ : state) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("HOME=")) continue;
      if (std::string_view(*entry).starts_with("XDG_DATA_HOME=")) continue;
      env.emplace_back(*entry);
    }
    env.push_back(home_env);
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("the program did not start");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up and the first cycle
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const long used = cpu_ticks(pid) - before;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    const double share = static_cast<double>(used) / ::sysconf(_SC_CLK_TCK) / 30.0;
    state.counters["cpu_share_of_one_core"] = share;
    state.counters["goal"] = 0.02;
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A shell without a window: the pass logic only.
class NoWindow final : public platform::Shell {
 public:
  struct Nothing final : platform::RepaintTarget {
    void request(std::chrono::milliseconds) override {}
  };
  void send(platform::WindowCommand) override {}
  platform::Repaint repaint() override { return platform::Repaint(repaint_); }
  common::Result<platform::Texture> load_texture(std::string_view,
                                                 const platform::RgbaImage& image) override {
    return platform::Texture{nullptr, image.width, image.height};
  }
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
