// Every sender's try-send: four commands wait, the fifth is dropped; which
// senders then show "Дождитесь завершения текущей операции" and which stay
// silent. A worker that is gone refuses every command alike.

#include <functional>

#include "app_fixture.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

struct Sender {
  const char* name;
  // Returns whether the command was queued; the same row then serves the accepted and the refused
  // case alike.
  std::function<bool(App&)> send;
  // Where a refusal shows: the notice, the support status, or nowhere.
  enum { notice, support_status, silent } shows;
  // Checks the sender's own state after either outcome, with sent telling which. Null where there
  // is nothing of its own to check, hence the guard before both calls.
  std::function<void(const App&, bool sent)> expect;
};

const std::vector<Sender>& senders() {
  static const std::vector<Sender> table{
      {"sign out", [](App& app) { return app.send_command(worker::command::SignOut{}); },
       Sender::notice, nullptr},
      {"yandex", [](App& app) {
         return app.send_yandex_sign_in({worker::command::YandexCode{common::Secret::from("c")}});
       }, Sender::notice,
       [](const App& app, bool sent) { EXPECT_EQ(app.sign_in_busy, sent); }},
      {"catalog load", [](App& app) { return app.send_catalog_action(products::action::Load{}); },
       Sender::notice,
       [](const App& app, bool sent) {
         EXPECT_EQ(app.products.busy, sent);
         EXPECT_EQ(app.products.status, sent ? "Загрузка…" : "");
       }},
      {"catalog search",
       [](App& app) { return app.send_catalog_action(products::action::Search{"мыло", 7}); },
       Sender::silent,
       [](const App& app, bool sent) {
         // An accepted search is remembered as pending while busy stays false: unlike a load, it
         // must not mark the catalog busy.
         EXPECT_EQ(app.products.pending_search.has_value(), sent);
         EXPECT_FALSE(app.products.busy);
       }},
      {"wizard save", [](App& app) { return app.send_setup_save({}); }, Sender::notice,
       [](const App& app, bool sent) { EXPECT_EQ(app.setup.busy, sent); }},
      {"support", [](App& app) { return app.send_support(support_request::LoadChats{}); },
       Sender::support_status,
       [](const App& app, bool sent) { EXPECT_EQ(app.support.busy, sent); }},
      {"exchange now", [](App& app) { return app.send_run_exchange(); }, Sender::silent,
       [](const App& app, bool sent) { EXPECT_EQ(app.command_pending, sent); }},
      {"connect", [](App& app) { return app.send_detect_ports(); }, Sender::silent,
       [](const App& app, bool sent) { EXPECT_EQ(app.setup.busy, sent); }},
  };
  return table;
}

class TrySendTest : public AppTest {
 protected:
  void SetUp() override {
    make();
    sign_in();
  }

  // Expects one refusal. Both texts are cleared first, so what is found afterwards comes from this
  // send, and both are compared for every sender: a notice sender must leave the support status
  // empty, a silent one must leave both empty.
  void expect_refused(const Sender& sender) {
    app_->notice.clear();
    app_->support.status.clear();
    EXPECT_FALSE(sender.send(*app_));
    EXPECT_EQ(app_->notice, sender.shows == Sender::notice ? busy_notice : "");
    EXPECT_EQ(app_->support.status, sender.shows == Sender::support_status ? busy_notice : "");
    // For "yandex" this wants sign_in_busy to be false although, after four accepted sends, the
    // test has not reset it, so the refused send itself has to clear the flag.
    if (sender.expect) sender.expect(*app_, false);
  }
};

TEST_F(TrySendTest, FourWaitAndTheFifthIsDroppedWithItsNoticeOrSilence) {
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    make();
    sign_in();
    for (int i = 0; i < 4; ++i) {
      app_->notice.clear();
      EXPECT_TRUE(sender.send(*app_));
      EXPECT_EQ(app_->notice, "");
      if (sender.expect) sender.expect(*app_, true);
      // Each sender's own state is reset so that the next one may try again.
      app_->command_pending = false;
      app_->setup.busy = false;
      // Replacing the whole catalog state clears busy, status and pending_search together; the
      // refusal check after the loop relies on all three being blank.
      app_->products = {};
      app_->support.busy = false;
    }
    EXPECT_EQ(queued(), 4u);
    expect_refused(sender);
    EXPECT_EQ(queued(), 4u);
    // A freed slot takes the next command.
    ASSERT_TRUE(take_command());
    EXPECT_TRUE(sender.send(*app_));
  }
}

TEST_F(TrySendTest, AClosedQueueRefusesEverySenderAlike) {
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    make();
    sign_in();
    // No command has been sent yet, so a full queue cannot be the cause of this refusal.
    end_worker();
    expect_refused(sender);
  }
}

TEST_F(TrySendTest, TheExchangeButtonStaysEnabledAndSilentOnAFullQueue) {
  // Filled with another command, so no exchange is pending and only the full queue can refuse the
  // button's own.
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
  // Edits and step are moved off their resting values so that leaving can be seen to undo them:
  // edited equals saved again and step 2 goes back to 1.
  app_->edited.sql_host = "edited";
  app_->setup.busy = true;
  app_->select_tab(Tab::Exchange);
  EXPECT_EQ(app_->tab, Tab::Setup);
  app_->setup.busy = false;
  app_->setup.step = 2;
  app_->select_tab(Tab::Exchange);
  EXPECT_EQ(app_->tab, Tab::Exchange);
  EXPECT_EQ(app_->edited, app_->saved);
  EXPECT_EQ(app_->setup.step, 1);

  // The products tab loads its catalog once, by itself.
  app_->select_tab(Tab::Products);
  auto command = take_command();
  ASSERT_TRUE(command);
  const auto& load = std::get<worker::command::CatalogAction>(*command);
  EXPECT_TRUE(std::holds_alternative<products::action::Load>(load.action));
  EXPECT_EQ(load.catalog_key, app_->saved.catalog_key());
  // Taking the command emptied the queue but did not finish the load, so coming back to the tab
  // must send no second Load.
  app_->select_tab(Tab::Exchange);
  app_->select_tab(Tab::Products);
  EXPECT_EQ(queued(), 0u);  // busy loading
}

}  // namespace
