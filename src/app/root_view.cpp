// The window logic until the window's screens exist: the open-window
// signal, the repaint timer, the empty root frame in the panel colour, and
// the two queues to the worker, which it starts on the runtime.

#include <system_error>

#include "app/app.hpp"
#include "app/instance.hpp"
#include "desktop/events.hpp"
#include "worker/worker.hpp"

namespace app {

namespace {

const ImVec4 panel_colour{0xF2 / 255.0f, 0xF7 / 255.0f, 0xFC / 255.0f, 1.0f};
constexpr float root_margin = 18.0f;

class RootView final : public platform::View {
 public:
  RootView(std::filesystem::path data_dir, worker::CommandSender commands,
           desktop::UiReceiver events)
      : open_window_(data_dir / open_window_file_name),
        commands_(std::move(commands)),
        events_(std::move(events)) {}

  void update(platform::Shell& shell) override {
    // A second start asks for the window by creating the signal file.
    std::error_code error;
    if (std::filesystem::remove(open_window_, error)) {
      shell.send(platform::WindowCommand::visible);
      shell.send(platform::WindowCommand::not_minimized);
      shell.send(platform::WindowCommand::focus);
    }
    // No screen shows the worker's events yet; they are taken so that none pile up.
    events_.take_all();
    shell.repaint().after(std::chrono::seconds(1));
  }

  void ui(platform::Shell&) override {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, panel_colour);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(root_margin, root_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
  }

 private:
  std::filesystem::path open_window_;
  // Dropping the sender with the window ends the worker at its next wait.
  worker::CommandSender commands_;
  desktop::UiReceiver events_;
};

}  // namespace

common::Result<std::unique_ptr<platform::View>> create_app(platform::Shell& shell, Runtime& runtime,
                                                           auth::HttpClient client,
                                                           config::Settings settings,
                                                           std::filesystem::path data_dir, bool) {
  auto commands = worker::command_channel();
  auto events = desktop::ui_channel([repaint = shell.repaint()] { repaint.now(); });
  std::shared_ptr<platform::SecretStore> keychain = platform::make_secret_service_store();
  auto receiver = std::make_shared<worker::CommandReceiver>(std::move(commands.receiver));
  auto spawned = runtime.spawn([keychain, client, settings, data_dir, receiver,
                                notifier = events.notifier,
                                &sql_helpers = runtime.sql_helpers()](std::stop_token stop) {
    worker::Services services{auth::SessionServices{client, *keychain, data_dir}, sql_helpers};
    worker::run(std::move(services), settings, std::move(*receiver), notifier, std::move(stop));
  });
  if (!spawned) return std::unexpected(spawned.error());
  return std::make_unique<RootView>(std::move(data_dir), std::move(commands.sender),
                                    std::move(events.receiver));
}

}  // namespace app
