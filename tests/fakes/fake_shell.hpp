#pragma once
// A window shell without a window, for the window logic in a headless ImGui
// context: it records the window commands and counts repaint requests, turns
// a close request on for the one pass that follows it, and holds fake pages.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_web_view.hpp"
#include "platform/shell.hpp"

namespace fakes {

class FakeRepaint final : public platform::RepaintTarget {
 public:
  void request(std::chrono::milliseconds delay) override {
    if (delay.count() == 0) {
      ++now;
    } else {
      ++later;
      last_delay = delay;
    }
  }
  std::atomic<int> now{0};
  std::atomic<int> later{0};
  std::chrono::milliseconds last_delay{0};
};

class FakeShell final : public platform::Shell {
 public:
  void send(platform::WindowCommand command) override { commands.push_back(command); }
  platform::Repaint repaint() override { return platform::Repaint(repaints); }
  common::Result<platform::Texture> load_texture(std::string_view name,
                                                 const platform::RgbaImage& image) override {
    textures.emplace_back(name);
    return platform::Texture{reinterpret_cast<ImTextureID>(textures.size()), image.width,
                             image.height};
  }
  [[nodiscard]] ImVec2 inner_size() const override { return {710.0f, 690.0f}; }
  [[nodiscard]] bool close_requested() const override { return close_request; }
  platform::WebViewHost* web_views() override { return &pages; }

  FakeWebViewHost pages;
  std::vector<platform::WindowCommand> commands;
  std::vector<std::string> textures;
  std::shared_ptr<FakeRepaint> repaints = std::make_shared<FakeRepaint>();
  bool close_request = false;
};

}  // namespace fakes
