// The GTK window shell in the test process, on the X server of DISPLAY.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "platform/shell.hpp"

namespace {

using namespace std::chrono_literals;

// An empty DISPLAY counts as no display, just like an unset one.
bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// TexturesAndSize compares the window's inner size with this 640 x 480, so the two must change
// together.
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
  // The number is raised before the call, so the first pass is 1 and `passes_` holds the current
  // pass while the script runs.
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

// The view gets its own copy of `step`, but what the tests' lambdas capture by reference stays in
// the test. The tests therefore read those variables after run_shell has returned.
common::Status run_script(bool visible, std::function<void(platform::Shell&, int)> step) {
  return platform::run_shell(options(visible), [&](platform::Shell&) {
    return common::Result<std::unique_ptr<platform::View>>(std::make_unique<ScriptView>(step));
  });
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to open a window without
    // a display.
    if (!have_display()) GTEST_SKIP() << "no X display";
  }
};

TEST_F(ShellTest, HiddenWindowKeepsRunningPassesUntilAClose) {
  int last = 0;
  int frames_seen = 0;
  auto done = run_script(false, [&](platform::Shell& shell, int pass) {
    last = pass;
    frames_seen = ImGui::GetFrameCount();
    // Passes 1 to 4 each ask for the next one. Pass 5 sends the close and asks for no repaint, so
    // reaching pass 6 shows that the close request brings a pass by itself.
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
  // The window's own events (mapping, exposure) may bring passes of their own
  // before a request is seen, so the script waits for the pass that sees each
  // close request instead of counting passes.
  enum class Phase { first_close, cancelled, second_close };
  Phase phase = Phase::first_close;
  // Stays without a value if the pass after the cancel never comes, and the comparison with false
  // then fails as well.
  std::optional<bool> requested_after_cancel;
  int passes_seeing_a_request = 0;
  bool last_saw_a_request = false;
  auto done = run_script(true, [&](platform::Shell& shell, int pass) {
    const bool requested = shell.close_requested();
    last_saw_a_request = requested;
    if (requested) ++passes_seeing_a_request;
    // Pass 1 sends the first close. The pass that sees it cancels it and asks for another pass at
    // once; that one records whether the request is gone and sends the second close. No branch
    // cancels the second request, so the pass that sees it should be the last.
    if (pass == 1) {
      shell.send(platform::WindowCommand::close);
    } else if (phase == Phase::first_close && requested) {
      shell.send(platform::WindowCommand::cancel_close);
      shell.repaint().now();
      phase = Phase::cancelled;
      return;
    } else if (phase == Phase::cancelled) {
      requested_after_cancel = requested;
      shell.send(platform::WindowCommand::close);
      phase = Phase::second_close;
    }
    // Keeps passes coming while a sent request has not been seen yet. Once a pass sees one,
    // nothing more is asked for here.
    if (!requested) shell.repaint().after(10ms);
  });
  ASSERT_TRUE(done);
  ASSERT_EQ(phase, Phase::second_close);
  EXPECT_EQ(requested_after_cancel, false);
  EXPECT_EQ(passes_seeing_a_request, 2);  // the cancelled request and the one that closed
  EXPECT_TRUE(last_saw_a_request);
}

TEST_F(ShellTest, RepaintFromAnotherThreadAlsoAfterTheWindowIsGone) {
  // Declared outside the script so that it outlives the shell and can be used after run_shell
  // returns.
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
    // The script itself requests no repaint, so it relies on the other thread's calls to get as
    // far as pass 20.
    if (pass == 20) shell.send(platform::WindowCommand::close);
  });
  ASSERT_TRUE(done);
  // The window is gone here while the other thread is still calling now(), so both handles are
  // used without a shell behind them.
  kept->now();
  kept->after(5ms);
  // The flag has to be set before the join, or the thread would loop forever. The join in turn
  // must come before the locals go, as the thread reads `stop` by reference.
  stop = true;
  poker.join();
}

TEST_F(ShellTest, TexturesAndSize) {
  std::optional<common::Result<platform::Texture>> good;
  std::optional<common::Result<platform::Texture>> bad;
  ImVec2 size;
  auto done = run_script(true, [&](platform::Shell& shell, int pass) {
    if (pass == 1) {
      // Two by one pixels at four bytes each need exactly the 8 bytes given. The next call claims
      // two by two, which would need 16, and must be refused.
      good = shell.load_texture("probe", {2, 1, std::vector<std::uint8_t>(8, 0xFF)});
      bad = shell.load_texture("probe", {2, 2, std::vector<std::uint8_t>(8, 0xFF)});
      size = shell.inner_size();
      shell.send(platform::WindowCommand::close);
    }
  });
  ASSERT_TRUE(done);
  // The star unwraps the optional, so this tests the Result inside it; the script has filled both
  // in pass 1.
  ASSERT_TRUE(*good);
  EXPECT_NE((*good)->id, nullptr);
  EXPECT_EQ((*good)->width, 2);
  ASSERT_FALSE(*bad);
  EXPECT_EQ(bad->error().message, "Не удалось загрузить изображение");
  EXPECT_EQ(size.x, 640.0f);
  EXPECT_EQ(size.y, 480.0f);
}

TEST_F(ShellTest, CreationErrorIsTheShellsResult) {
  // The factory returns an error instead of a view, so there is nothing to run passes on, and
  // run_shell has to hand back the same message.
  auto done = platform::run_shell(options(true), [](platform::Shell&) {
    return common::Result<std::unique_ptr<platform::View>>(
        common::fail("Не удалось прочитать изображение"));
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Не удалось прочитать изображение");
}

}  // namespace
