// The window logic until the window's screens exist: the open-window
// signal, the repaint timer, and the empty root frame in the panel colour.

#include <system_error>

#include "app/app.hpp"
#include "app/instance.hpp"

namespace app {

namespace {

const ImVec4 panel_colour{0xF2 / 255.0f, 0xF7 / 255.0f, 0xFC / 255.0f, 1.0f};
constexpr float root_margin = 18.0f;

class RootView final : public platform::View {
 public:
  explicit RootView(std::filesystem::path data_dir)
      : open_window_(data_dir / open_window_file_name) {}

  void update(platform::Shell& shell) override {
    // A second start asks for the window by creating the signal file.
    std::error_code error;
    if (std::filesystem::remove(open_window_, error)) {
      shell.send(platform::WindowCommand::visible);
      shell.send(platform::WindowCommand::not_minimized);
      shell.send(platform::WindowCommand::focus);
    }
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
};

}  // namespace

common::Result<std::unique_ptr<platform::View>> create_app(platform::Shell&, Runtime&,
                                                           auth::HttpClient, config::Settings,
                                                           std::filesystem::path data_dir, bool) {
  return std::make_unique<RootView>(std::move(data_dir));
}

}  // namespace app
