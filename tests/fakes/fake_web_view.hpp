#pragma once
// A fake web view host for headless tests, and a window shell that holds it.
// The host keeps each page it made with its first URL, bounds, focus and the
// three handlers, so a test can play the page: navigate, ask for a window,
// start a download. A page records when its owner closed it.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "platform/web_view.hpp"

namespace fakes {

// What the host knows of one page; it outlives the page.
struct FakePage {
  std::string first_url;
  std::vector<platform::Bounds> bounds;  // at creation, then every change asked for
  int focused = 0;
  bool closed = false;
  platform::WebViewHandlers handlers;

  // Plays a navigation of the page, as the page's engine would ask for it.
  platform::NavigationDecision navigate(std::string_view url) const;
};

class FakeWebViewHost final : public platform::WebViewHost {
 public:
  bool fail = false;  // no page can be made

  std::unique_ptr<platform::WebView> create(platform::Bounds bounds, const std::string& first_url,
                                            platform::WebViewHandlers handlers) override;

  std::vector<std::shared_ptr<FakePage>> pages;
};

// Repaint requests with their delays, from any thread.
class RecordedRepaints final : public platform::RepaintTarget {
 public:
  void request(std::chrono::milliseconds delay) override;
  [[nodiscard]] std::vector<std::chrono::milliseconds> delays() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> delays_;
};

// A window of a given size that can hold pages; nothing else of it works.
class WebViewShell final : public platform::Shell {
 public:
  ImVec2 size{800.0f, 600.0f};
  FakeWebViewHost host;
  bool has_host = true;  // false: a window that cannot hold pages
  std::shared_ptr<RecordedRepaints> repaints = std::make_shared<RecordedRepaints>();

  void send(platform::WindowCommand) override {}
  platform::Repaint repaint() override { return platform::Repaint(repaints); }
  common::Result<platform::Texture> load_texture(std::string_view,
                                                 const platform::RgbaImage&) override {
    return common::fail("Не удалось загрузить изображение");
  }
  [[nodiscard]] ImVec2 inner_size() const override { return size; }
  [[nodiscard]] bool close_requested() const override { return false; }
  platform::WebViewHost* web_views() override { return has_host ? &host : nullptr; }
};

}  // namespace fakes
