// The built program's window under the X server of DISPLAY (Xvfb in CI).

#include <gtest/gtest.h>

#include "e2e/program.hpp"
#include "e2e/session_bus.hpp"
#include "e2e/x11_window.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::write_file;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x11_.connected()) GTEST_SKIP() << "no X display";
    home_ = root_ / "home";
    data_ = e2e::data_dir(home_);
    std::filesystem::create_directories(data_);
  }

  std::optional<e2e::WindowInfo> wait_for_window(const e2e::Program& program) {
    std::optional<e2e::WindowInfo> window;
    e2e::eventually([&] { return (window = x11_.window_of(program.pid())).has_value(); }, 10s);
    return window;
  }

  bool becomes_viewable(const e2e::Program& program, std::chrono::milliseconds limit) {
    return e2e::eventually([&] {
      auto window = x11_.window_of(program.pid());
      return window && window->viewable;
    }, limit);
  }

  // Closes the window as its close button would; the program must end with 0.
  void close_and_expect_clean_end(e2e::Program& program) {
    auto window = x11_.window_of(program.pid());
    ASSERT_TRUE(window);
    x11_.request_close(window->id);
    auto outcome = program.wait_for(10s);
    ASSERT_TRUE(outcome) << "the program did not end after its window closed";
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->err, "");
    EXPECT_TRUE(e2e::lock_is_free(data_ / "instance.lock"));
  }

  // The program's item on the bus: its unique name, from the watcher's log.
  std::string item_name() { return e2e::registered_item(root_ / "watcher.log"); }

  // Sends dbusmenu's "clicked" event to the menu item "Выход".
  void click_quit(const e2e::Program&) {
    ASSERT_TRUE(e2e::click_menu_item(item_name(), "Выход"));
  }

  e2e::X11 x11_;
  testing_support::TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path data_;
};

TEST_F(WindowTest, OpensTheWindowInThePanelColourAndEndsWhenClosed) {
  e2e::Program program(home_, {});
  auto window = wait_for_window(program);
  ASSERT_TRUE(window);
  ASSERT_TRUE(becomes_viewable(program, 10s));
  window = x11_.window_of(program.pid());
  EXPECT_EQ(window->title, "Tarvik.Connector");
  EXPECT_EQ(window->width, 710);
  EXPECT_EQ(window->height, 690);
  EXPECT_EQ(window->min_width, 500);
  EXPECT_EQ(window->min_height, 420);
  EXPECT_FALSE(e2e::lock_is_free(data_ / "instance.lock"));

  // The first frames may still be on their way: wait for the root frame's fill.
  const std::vector<std::pair<int, int>> points{{5, 5}, {355, 345}, {700, 680}};
  EXPECT_TRUE(e2e::eventually([&] {
    for (auto [x, y] : points) {
      if (x11_.pixel(window->id, x, y) != 0xF2F7FCu) return false;
    }
    return true;
  }, 10s)) << std::hex << x11_.pixel(window->id, 355, 345).value_or(0);

  close_and_expect_clean_end(program);
}

// A hidden start needs a tray to bring the window back: the tests' own watcher gives one.
TEST_F(WindowTest, HiddenStartStaysUnmappedUntilASecondStartAsksForTheWindow) {
  e2e::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  e2e::Watcher watcher(root_ / "watcher.log");
  ASSERT_TRUE(watcher.ready());
  write_file(data_ / "settings.json", R"({"enabled":true})");
  e2e::Program program(home_, {"--background"});
  ASSERT_TRUE(wait_for_window(program));
  // The process runs its passes while the window stays unmapped.
  EXPECT_FALSE(becomes_viewable(program, 1500ms));
  EXPECT_TRUE(program.running());

  const auto second = e2e::run(home_, {});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(becomes_viewable(program, 2s));
  EXPECT_TRUE(e2e::eventually([&] { return !std::filesystem::exists(data_ / "open-window"); }, 2s));
  EXPECT_NE(testing_support::read_file(root_ / "watcher.log"), "");

  // With a tray a close hides the window; the tray's "Выход" ends the program.
  auto window = x11_.window_of(program.pid());
  ASSERT_TRUE(window);
  x11_.request_close(window->id);
  EXPECT_TRUE(e2e::eventually([&] {
    auto shown = x11_.window_of(program.pid());
    return shown && !shown->viewable;
  }, 5s));
  EXPECT_TRUE(program.running());
  click_quit(program);
  auto outcome = program.wait_for(10s);
  ASSERT_TRUE(outcome) << "the tray's quit did not end the program";
  EXPECT_EQ(outcome->status, 0);
  EXPECT_TRUE(e2e::lock_is_free(data_ / "instance.lock"));
}

// The item registers with the watcher; its properties read back over D-Bus.
TEST_F(WindowTest, TheTrayItemReadsBackOverTheBus) {
  e2e::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  e2e::Watcher watcher(root_ / "watcher.log");
  ASSERT_TRUE(watcher.ready());
  e2e::Program program(home_, {});
  ASSERT_TRUE(e2e::eventually([&] { return !item_name().empty(); }, 10s));
  const auto get = [&](const std::string& property) {
    return e2e::shell_output("gdbus call --session --dest " + item_name() +
                             " --object-path /StatusNotifierItem --method "
                             "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " +
                             property + " 2>&1");
  };
  EXPECT_EQ(get("Id"), "(<'" + std::to_string(program.pid()) + "-1'>,)\n");
  EXPECT_EQ(get("ItemIsMenu"), "(<true>,)\n");
  EXPECT_EQ(get("Menu"), "(<objectpath '/MenuBar'>,)\n");
  EXPECT_NE(get("ToolTip").find("'Tarvik.Connector"), std::string::npos) << get("ToolTip");
  // One 64 x 64 image of 16,384 bytes, alpha first: the icon's corner is transparent.
  const std::string pixmap = get("IconPixmap");
  ASSERT_EQ(pixmap.rfind("(<[(64, 64, [byte 0x00, ", 0), 0u) << pixmap.substr(0, 80);
  std::size_t bytes = 0;
  for (auto at = pixmap.find("0x"); at != std::string::npos; at = pixmap.find("0x", at + 2)) {
    ++bytes;
  }
  EXPECT_EQ(bytes, 16384u);
  click_quit(program);
  auto outcome = program.wait_for(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 0);
}

// Without a watcher there is no tray: the hidden start is shown at once.
TEST_F(WindowTest, HiddenStartWithoutATrayIsShown) {
  e2e::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  write_file(data_ / "settings.json", R"({"enabled":true})");
  e2e::Program program(home_, {"--background"});
  ASSERT_TRUE(wait_for_window(program));
  EXPECT_TRUE(becomes_viewable(program, 10s));
  close_and_expect_clean_end(program);
}

// With exchange enabled only the exact "--background" starts hidden.
TEST_F(WindowTest, AnyOtherFirstArgumentStartsNormally) {
  write_file(data_ / "settings.json", R"({"enabled":true})");
  const std::vector<std::vector<std::string>> table{
      {"--Background"}, {"--background=1"}, {"--background "}, {"-x", "--uninstall-cleanup"},
      {"-x", "--background"}};
  for (const auto& args : table) {
    SCOPED_TRACE(testing::PrintToString(args));
    e2e::Program program(home_, args);
    ASSERT_TRUE(wait_for_window(program));
    EXPECT_TRUE(becomes_viewable(program, 10s));
    EXPECT_TRUE(std::filesystem::exists(data_ / "settings.json"));
    close_and_expect_clean_end(program);
  }
}

TEST_F(WindowTest, BackgroundStartWithExchangeOffIsVisible) {
  e2e::Program program(home_, {"--background"});
  ASSERT_TRUE(wait_for_window(program));
  EXPECT_TRUE(becomes_viewable(program, 10s));
  close_and_expect_clean_end(program);
}

// The worker starts with the window: its first tick comes at once and, with
// exchange enabled but no usable session, it journals why it could not run.
TEST_F(WindowTest, TheWorkerRunsItsFirstCycleAtStart) {
  write_file(data_ / "settings.json", R"({"enabled":true,"cabinet_id":42})");
  // No keychain reachable: the cycle must still run and say so.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  e2e::Program program(home_, {});
  const auto journal = data_ / "diagnostics" / "42" / "exchange-0.log";
  ASSERT_TRUE(e2e::eventually([&] {
    return testing_support::read_file(journal).find("\"event\":\"exchange-unavailable\"") !=
           std::string::npos;
  }, 15s)) << testing_support::read_file(journal);
  const auto lines = testing_support::read_file(journal);
  EXPECT_NE(lines.find(R"("details":{"platform":"linux"},"event":"connector-started")"),
            std::string::npos)
      << lines;
  ASSERT_TRUE(wait_for_window(program));
  close_and_expect_clean_end(program);
}

}  // namespace
