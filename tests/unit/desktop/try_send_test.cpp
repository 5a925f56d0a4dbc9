// Every sender's try-send: four commands wait, the fifth is dropped; which
// senders then show "Дождитесь завершения текущей операции" and which stay
// silent. A worker that is gone refuses every command alike.

#include <functional>

#include "app_fixture.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

// One row per way of queuing a command. The send function returns whether the command was
// accepted, and both tests run the same rows, so a new sender needs only a new row.
struct Sender {
  const char* name;
  std::function<bool(App&)> send;
  // Where a refusal shows: the notice, the support status, or nowhere.
  enum { notice, support_status, silent } shows;
  // Checks the sender's own screen after either outcome; sent says which one. It is null for a
  // sender with no screen state to check, so callers test it first.
  std::function<void(const App&, bool sent)> expect;
};

const std::vector<Sender>& senders() {
  static const std::vector<Sender> table{
      {"sign out", [](App& app) { return app.send_command(worker::command::SignOut{}); },
       Sender::notice, nullptr},
      {"yandex", [](App& app) {
         return app.send_yandex_sign_in({worker::command::YandexCode{common::Secret::from("c")}});
       }, Sender::notice,
       [](const App& app, bool sent) { EXPECT_EQ(app.screen<SignInScreen>().busy, sent); }},
      {"catalog load", [](App& app) { return app.send_catalog_action(products::action::Load{}); },
       Sender::notice,
       [](const App& app, bool sent) {
         // The panel may show itself as loading only when the command was accepted. A refused load
         // that left busy set would wait for an answer that cannot come.
         EXPECT_EQ(app.screen<product_panel::ProductPanel>().busy, sent);
         EXPECT_EQ(app.screen<product_panel::ProductPanel>().status, sent ? "Загрузка…" : "");
       }},
      {"catalog search",
       [](App& app) { return app.send_catalog_action(products::action::Search{"мыло", 7}); },
       Sender::silent,
       [](const App& app, bool sent) {
         // A search does not block the panel: it is remembered in pending_search while busy stays
         // false. A refused one must leave nothing pending.
         EXPECT_EQ(app.screen<product_panel::ProductPanel>().pending_search.has_value(), sent);
         EXPECT_FALSE(app.screen<product_panel::ProductPanel>().busy);
       }},
      {"wizard save", [](App& app) { return app.send_setup_save({}); }, Sender::notice,
       [](const App& app, bool sent) { EXPECT_EQ(app.screen<setup::SetupState>().busy, sent); }},
      {"support", [](App& app) { return app.send_support(support_request::LoadChats{}); },
       Sender::support_status,
       [](const App& app, bool sent) { EXPECT_EQ(app.screen<SupportPanel>().busy, sent); }},
      {"exchange now", [](App& app) { return app.send_run_exchange(); }, Sender::silent,
       [](const App& app, bool sent) { EXPECT_EQ(app.screen<ExchangeScreen>().command_pending, sent); }},
      {"connect", [](App& app) { return app.send_detect_ports(); }, Sender::silent,
       [](const App& app, bool sent) { EXPECT_EQ(app.screen<setup::SetupState>().busy, sent); }},
  };
  return table;
}

class TrySendTest : public AppTest {
 protected:
  void SetUp() override {
    make();
    sign_in();
  }

  // Both texts are cleared first, so whatever is found afterwards comes from this send. Checking
  // both also catches a refusal shown in the wrong place: a support refusal must leave the notice
  // empty.
  void expect_refused(const Sender& sender) {
    app_->notice.clear();
    app_->screen<SupportPanel>().status.clear();
    EXPECT_FALSE(sender.send(*app_));
    EXPECT_EQ(app_->notice, sender.shows == Sender::notice ? busy_notice : "");
    EXPECT_EQ(app_->screen<SupportPanel>().status, sender.shows == Sender::support_status ? busy_notice : "");
    if (sender.expect) sender.expect(*app_, false);
  }
};

TEST_F(TrySendTest, FourWaitAndTheFifthIsDroppedWithItsNoticeOrSilence) {
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    // A new app for each sender, so that commands left waiting by the previous row do not count
    // towards the four.
    make();
    sign_in();
    for (int i = 0; i < 4; ++i) {
      app_->notice.clear();
      EXPECT_TRUE(sender.send(*app_));
      EXPECT_EQ(app_->notice, "");
      if (sender.expect) sender.expect(*app_, true);
      // Each sender's own state is reset so that the next one may try again.
      app_->screen<ExchangeScreen>().command_pending = false;
      app_->screen<setup::SetupState>().busy = false;
      app_->screen<product_panel::ProductPanel>().reset();
      app_->screen<SupportPanel>().busy = false;
    }
    EXPECT_EQ(queued(), 4u);
    expect_refused(sender);
    // Still four: the refused command was neither queued nor put in place of a waiting one.
    EXPECT_EQ(queued(), 4u);
    // A freed slot takes the next command.
    ASSERT_TRUE(take_command());
    // Taking one command leaves three waiting, so this send is accepted as the fourth.
    EXPECT_TRUE(sender.send(*app_));
  }
}

TEST_F(TrySendTest, AClosedQueueRefusesEverySenderAlike) {
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    make();
    sign_in();
    // The queue is empty here, so the refusal comes from the ended worker alone, yet the user sees
    // the same text as for a full queue.
    end_worker();
    expect_refused(sender);
  }
}

TEST_F(TrySendTest, TheExchangeButtonStaysEnabledAndSilentOnAFullQueue) {
  // The queue is filled with a different command, so no exchange is pending and the button has no
  // reason of its own to be disabled.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(app_->send_command(worker::command::RefreshCabinet{}));
  pass();
  ASSERT_TRUE(drawn("Обмен сейчас"));
  EXPECT_TRUE(drawn("Обмен сейчас")->enabled);
  EXPECT_FALSE(app_->send_run_exchange());
  pass();
  EXPECT_TRUE(drawn("Обмен сейчас")->enabled);
  EXPECT_EQ(app_->notice, "");

  take_command();
  EXPECT_TRUE(app_->send_run_exchange());
  pass();
  EXPECT_FALSE(drawn("Обмен сейчас")->enabled);  // pending until the exchange ends
}

TEST_F(TrySendTest, SelectingTabs) {
  // Leaving the wizard drops its edits, unless it is busy.
  app_->tab = Tab::Setup;
  app_->edited.sql_host = "edited";
  // While the wizard is busy, select_tab changes nothing, so the edited host is still there for
  // the second attempt.
  app_->screen<setup::SetupState>().busy = true;
  app_->select_tab(Tab::Exchange);
  EXPECT_EQ(app_->tab, Tab::Setup);
  app_->screen<setup::SetupState>().busy = false;
  // A step other than the first, to show that leaving also takes the wizard back to the database
  // step.
  app_->screen<setup::SetupState>().step = setup::Step::object;
  app_->select_tab(Tab::Exchange);
  EXPECT_EQ(app_->tab, Tab::Exchange);
  EXPECT_EQ(app_->edited, app_->saved);
  EXPECT_EQ(app_->screen<setup::SetupState>().step, setup::Step::database);

  // The products tab loads its catalog once, by itself.
  app_->select_tab(Tab::Products);
  auto command = take_command();
  ASSERT_TRUE(command);
  const auto& load = std::get<worker::command::CatalogAction>(*command);
  EXPECT_TRUE(std::holds_alternative<products::action::Load>(load.action));
  EXPECT_EQ(load.catalog_key, app_->saved.catalog_key());
  // The load was taken from the queue but never answered, so the panel is still busy and coming
  // back must not queue a second load.
  app_->select_tab(Tab::Exchange);
  app_->select_tab(Tab::Products);
  EXPECT_EQ(queued(), 0u);  // busy loading
}

}  // namespace
