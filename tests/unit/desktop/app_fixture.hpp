#pragma once
// The window logic in a headless ImGui context with the window's faces, a
// fake shell, a fake tray and a command queue whose worker never reads.

#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <optional>

#include "desktop/app.hpp"
#include "desktop/styles.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/fake_status_item.hpp"
#include "platform/random.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"

namespace desktop_test {

// One ImGui context for a test, without a display.
class Headless {
 public:
  Headless() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {710.0f, 690.0f};
    io.DeltaTime = 1.0f / 60.0f;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;  // as the shell maps them
    EXPECT_TRUE(platform::add_fonts(desktop::window_fonts()));
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() { ImGui::DestroyContext(context_); }

 private:
  ImGuiContext* context_;
};

// Draws `body` inside one full pass of a window.
template <typename Body>
void draw_frame(Body&& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0.0f, 0.0f});
  ImGui::SetNextWindowSize({710.0f, 690.0f});
  ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
  ImGui::Render();
}

class AppTest : public ::testing::Test {
 protected:
  // Builds the App; `tray` false gives a host that refuses the item.
  void make(config::Settings settings = {}, bool background = false, bool tray = true) {
    host_.refuse = !tray;
    desktop::AppServices services;
    services.start_worker = [this](worker::CommandReceiver commands, desktop::UiNotifier notifier) {
      receiver_.emplace(std::move(commands));
      notifier_.emplace(std::move(notifier));
      return common::Status{};
    };
    services.tray_host = &host_;
    services.on_drawn = [this](const desktop::WidgetRecord& drawn) { drawn_ = drawn; };
    services.yandex = yandex_;
    services.now = [this] { return now_; };
    services.open_url = [this](const std::string& url) {
      opened_urls_.push_back(url);
      return open_url_fails_ ? common::fail("Не удалось открыть адрес") : common::Status{};
    };
    auto app = desktop::App::create(shell_, std::move(services), std::move(settings),
                                    data_.path(), background);
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
  }

  // One pass as the shell runs it; the close request lasts that pass only.
  void pass() {
    ImGui::NewFrame();
    app_->update(shell_);
    app_->ui(shell_);
    ImGui::Render();
    shell_.close_request = false;
  }

  // The worker's end: commands queued and not yet taken.
  std::size_t queued() { return receiver_->size(); }
  std::optional<worker::Command> take_command() { return receiver_->try_take(); }
  // The worker is gone: every later send fails.
  void end_worker() { receiver_.reset(); }

  // A click in the middle of a widget as a pointer makes one: the widget is
  // drawn, the pointer comes over it in one pass, presses in the next and
  // lets go in the one after; one more pass draws what the click led to.
  void click(std::string_view text) {
    pass();
    const desktop::DrawnWidget* widget = drawn(text);
    ASSERT_TRUE(widget) << text;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {(widget->min.x + widget->max.x) / 2.0f, (widget->min.y + widget->max.y) / 2.0f};
    pass();
    io.MouseDown[0] = true;
    pass();
    io.MouseDown[0] = false;
    pass();
    pass();
  }

  // Text typed into the field with the keyboard focus, in one pass.
  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    pass();
  }
  // The key held for `passes` passes, then released.
  void press(ImGuiKey key, int passes = 1) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    for (int i = 0; i < passes; ++i) pass();
    io.KeysDown[key] = false;
    pass();
  }

  const desktop::DrawnWidget* drawn(std::string_view text) const {
    for (const auto& widget : drawn_) {
      if (widget.text == text) return &widget;
    }
    return nullptr;
  }

  // Signed in with a ready connection (or not), exchange enabled or not.
  static config::Settings ready_settings(bool enabled = true) {
    return testing_support::SettingsBuilder()
        .enabled(enabled)
        .sql("localhost", "sa", "AMBROVA")
        .shop("AW1", 3)
        .cabinet(42)
        .destination(5, 6);
  }
  void sign_in(config::Settings settings = ready_settings()) {
    app_->apply(desktop::event::Session{auth::SignedIn{std::move(settings)}});
  }

  Headless headless_;
  // Given to the App by make(): the system's randomness, the test's clock.
  std::chrono::steady_clock::time_point now_{};
  yandex::Sources yandex_{platform::system_random, [this] { return now_; },
                          "https://oauth.yandex.ru/authorize"};
  testing_support::TempDir data_;
  fakes::FakeShell shell_;
  fakes::FakeStatusItemHost host_;
  std::optional<worker::CommandReceiver> receiver_;
  std::optional<desktop::UiNotifier> notifier_;
  std::unique_ptr<desktop::App> app_;
  desktop::WidgetRecord drawn_;
  // The addresses given to the desktop's browser, and whether it refuses them.
  std::vector<std::string> opened_urls_;
  bool open_url_fails_ = false;
};

}  // namespace desktop_test
