// The fixed order of one pass: the open-window signal, the hidden start, the
// tray's actions, close to tray, then the events.

#include <glib.h>

#include <thread>

#include "app_fixture.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;
using platform::WindowCommand;
using Commands = std::vector<WindowCommand>;

class PassTest : public AppTest {};

TEST_F(PassTest, HiddenStartHidesOnTheSecondPassOnlyWithATray) {
  struct Row {
    bool background;
    bool enabled;
    bool tray;
    bool hides;
  };
  const Row rows[] = {{true, true, true, true},
                      {true, false, true, false},
                      {false, true, true, false},
                      {true, true, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.background << row.enabled << row.tray);
    shell_.commands.clear();
    make(testing_support::SettingsBuilder().enabled(row.enabled), row.background, row.tray);
    // Without a tray the window is shown at creation, so a hidden start cannot lose it.
    EXPECT_EQ(shell_.commands, row.tray ? Commands{} : Commands{WindowCommand::visible});
    shell_.commands.clear();
    pass();
    EXPECT_EQ(shell_.commands, Commands{});
    pass();
    EXPECT_EQ(shell_.commands, row.hides ? Commands{WindowCommand::not_visible} : Commands{});
    shell_.commands.clear();
    pass();
    EXPECT_EQ(shell_.commands, Commands{});
  }
}

TEST_F(PassTest, TheOpenWindowSignalShowsTheWindowAndIsDeleted) {
  make(testing_support::SettingsBuilder().enabled(), true);
  const auto signal = data_ / "open-window";
  testing_support::write_file(signal, "");
  pass();
  EXPECT_EQ(shell_.commands,
            (Commands{WindowCommand::visible, WindowCommand::not_minimized, WindowCommand::focus}));
  EXPECT_FALSE(std::filesystem::exists(signal));
  EXPECT_FALSE(app_->start_hidden);
  shell_.commands.clear();
  pass();  // the hidden start was cancelled: nothing hides the window now
  EXPECT_EQ(shell_.commands, Commands{});
}

// An idle window runs no pass: a pass asks for none after it, and the
// open-window signal asks for one itself as soon as its file appears.
TEST_F(PassTest, AnIdlePassAsksForNoOtherAndTheSignalFileAsksForOne) {
  make(testing_support::SettingsBuilder().enabled(), true);
  pass();
  pass();
  shell_.commands.clear();
  const int now = shell_.repaints->now;
  const int later = shell_.repaints->later;
  pass();
  EXPECT_EQ(shell_.repaints->now, now);
  EXPECT_EQ(shell_.repaints->later, later);

  testing_support::write_file(data_ / "open-window", "");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shell_.repaints->now == now && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shell_.repaints->now, now + 1);
  EXPECT_EQ(shell_.repaints->later, later);
  pass();
  EXPECT_EQ(shell_.commands,
            (Commands{WindowCommand::visible, WindowCommand::not_minimized, WindowCommand::focus}));
}

TEST_F(PassTest, CloseHidesWhileATrayExistsAndQuitEndsTheProgram) {
  make();
  shell_.close_request = true;
  pass();
  EXPECT_EQ(shell_.commands, (Commands{WindowCommand::cancel_close, WindowCommand::not_visible}));

  // A menu click asks for a pass at once, also while the window is hidden.
  shell_.commands.clear();
  const int repaints = shell_.repaints->now;
  host_.click(0);
  EXPECT_EQ(shell_.repaints->now, repaints + 1);
  pass();
  EXPECT_EQ(shell_.commands,
            (Commands{WindowCommand::visible, WindowCommand::not_minimized, WindowCommand::focus}));

  // Quit and a close request in one pass: the close is not withdrawn.
  shell_.commands.clear();
  host_.click(2);
  shell_.close_request = true;
  pass();
  EXPECT_TRUE(app_->quit_requested);
  EXPECT_EQ(shell_.commands, Commands{WindowCommand::close});
}

TEST_F(PassTest, WithoutATrayACloseIsNotWithdrawnAndTheLabelShows) {
  make({}, false, false);
  sign_in();
  shell_.commands.clear();
  shell_.close_request = true;
  pass();
  EXPECT_EQ(shell_.commands, Commands{});
  EXPECT_TRUE(drawn(no_tray_text));
  make();
  sign_in();
  pass();
  EXPECT_FALSE(drawn(no_tray_text));
}

TEST_F(PassTest, TrayExchangeOnlyWhenSignedInIdleAndNothingPending) {
  make();
  host_.click(1);
  pass();
  EXPECT_EQ(queued(), 0u);  // signed out

  sign_in();
  host_.click(1);
  host_.click(1);  // twice quickly: the second waits for the first to finish
  pass();
  EXPECT_EQ(queued(), 1u);
  EXPECT_TRUE(app_->screen<ExchangeScreen>().command_pending);

  app_->apply(event::ExchangeStarted{});
  host_.click(1);
  pass();
  EXPECT_EQ(queued(), 1u);  // running
  app_->apply(event::ExchangeFinished{exchange::Summary{}});
  host_.click(1);
  pass();
  EXPECT_EQ(queued(), 2u);
}

TEST_F(PassTest, AllWaitingEventsAreAppliedInOnePassInOrder) {
  make();
  for (int i = 0; i < 1000; ++i) notifier_->send(event::History{});
  notifier_->send(event::Session{auth::SignedIn{ready_settings()}});
  notifier_->send(event::ExchangeStarted{});
  notifier_->send(event::ExchangeFinished{common::fail("Цикл обмена превысил лимит времени")});
  pass();
  EXPECT_TRUE(app_->signed_in());
  EXPECT_EQ(app_->status, "Цикл обмена превысил лимит времени");
  EXPECT_FALSE(app_->screen<ExchangeScreen>().running);
}

}  // namespace
