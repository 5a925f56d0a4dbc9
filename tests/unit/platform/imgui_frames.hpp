#pragma once
// A Dear ImGui context without a window for the platform tests: a 400 x 400
// display, the pointer at its corner, the identity key map of the GTK input and the default font, and
// passes run by hand around what a test draws.

#include <functional>

#include <imgui.h>

namespace platform_test {

class ImGuiFrames {
 public:
  ImGuiFrames() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400.0f, 400.0f);
    io.MousePos = ImVec2(0.0f, 0.0f);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;
  ~ImGuiFrames() { ImGui::DestroyContext(context_); }

  // One pass: `before` right after NewFrame, then `draw` inside a window
  // that fills the display.
  void pass(const std::function<void()>& draw, const std::function<void()>& before = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    if (before) before();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

}  // namespace platform_test
