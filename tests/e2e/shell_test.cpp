// The GTK window shell in the test process, on the X server of DISPLAY.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/shell.hpp"

namespace {

using namespace std::chrono_literals;

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

platform::WindowOptions options(bool visible) {
  platform::WindowOptions o;
  o.title = "Tarvik.Connector shell test";
  o.width = 640;
  o.height = 480;
  o.min_width = 320;
  o.min_height = 240;
  o.visible = visible;
  return o;
}

// A view whose passes run a script: `step` gets the pass number from 1.
class ScriptView final : public platform::View {
 public:
  explicit ScriptView(std::function<void(platform::Shell&, int)> step) : step_(std::move(step)) {}
  void update(platform::Shell& shell) override { step_(shell, ++passes_); }
  void ui(platform::Shell&) override {
    ImGui::Begin("##probe");
    ImGui::TextUnformatted("Проверка № 1 · «окно» — ×…");
    ImGui::End();
  }

 private:
  std::function<void(platform::Shell&, int)> step_;
  int passes_ = 0;
};

common::Status run_script(bool visible, std::function<void(platform::Shell&, int)> step) {
  return platform::run_shell(options(visible), [&](platform::Shell&) {
    return common::Result<std::unique_ptr<platform::View>>(std::make_unique<ScriptView>(step));
  });
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no X display";
  }
};

TEST_F(ShellTest, HiddenWindowKeepsRunningPassesUntilAClose) {
  int last = 0;
  int frames_seen = 0;
  auto done = run_script(false, [&](platform::Shell& shell, int pass) {
    last = pass;
    frames_seen = ImGui::GetFrameCount();
    if (pass < 5) {
      shell.repaint().after(10ms);
    } else if (pass == 5) {
      shell.send(platform::WindowCommand::close);
    }
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(last, 6);  // the pass that saw the close request was the last
  EXPECT_GE(frames_seen, 5);
}

TEST_F(ShellTest, CancelledCloseKeepsTheWindowOpen) {
  std::vector<std::pair<int, bool>> seen;
  auto done = run_script(true, [&](platform::Shell& shell, int pass) {
    seen.emplace_back(pass, shell.close_requested());
    if (pass == 1) shell.send(platform::WindowCommand::close);
    if (pass == 2) {
      shell.send(platform::WindowCommand::cancel_close);
      shell.repaint().now();
    }
    if (pass == 3) shell.send(platform::WindowCommand::close);
    if (pass > 3 && !shell.close_requested()) shell.repaint().after(10ms);
  });
  ASSERT_TRUE(done);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[1], std::make_pair(2, true));
  EXPECT_EQ(seen[2], std::make_pair(3, false));
  EXPECT_TRUE(seen.back().second);
}

TEST_F(ShellTest, RepaintFromAnotherThreadAlsoAfterTheWindowIsGone) {
  std::optional<platform::Repaint> kept;
  std::atomic<bool> stop = false;
  std::thread poker;
  auto done = run_script(false, [&](platform::Shell& shell, int pass) {
    if (pass == 1) {
      kept.emplace(shell.repaint());
      // Only the other thread asks for passes from here on.
      poker = std::thread([&, repaint = shell.repaint()] {
        while (!stop) {
          repaint.now();
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    if (pass == 20) shell.send(platform::WindowCommand::close);
  });
  ASSERT_TRUE(done);
  kept->now();
  kept->after(5ms);
  stop = true;
  poker.join();
}

TEST_F(ShellTest, TexturesAndSize) {
  std::optional<common::Result<platform::Texture>> good;
  std::optional<common::Result<platform::Texture>> bad;
  ImVec2 size;
  auto done = run_script(true, [&](platform::Shell& shell, int pass) {
    if (pass == 1) {
      good = shell.load_texture("probe", {2, 1, std::vector<std::uint8_t>(8, 0xFF)});
      bad = shell.load_texture("probe", {2, 2, std::vector<std::uint8_t>(8, 0xFF)});
      size = shell.inner_size();
      shell.send(platform::WindowCommand::close);
    }
  });
  ASSERT_TRUE(done);
  ASSERT_TRUE(*good);
  EXPECT_NE((*good)->id, nullptr);
  EXPECT_EQ((*good)->width, 2);
  ASSERT_FALSE(*bad);
  EXPECT_EQ(bad->error().message, "Не удалось загрузить изображение");
  EXPECT_EQ(size.x, 640.0f);
  EXPECT_EQ(size.y, 480.0f);
}

TEST_F(ShellTest, CreationErrorIsTheShellsResult) {
  auto done = platform::run_shell(options(true), [](platform::Shell&) {
    return common::Result<std::unique_ptr<platform::View>>(
        common::fail("Не удалось прочитать изображение"));
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Не удалось прочитать изображение");
}

}  // namespace
