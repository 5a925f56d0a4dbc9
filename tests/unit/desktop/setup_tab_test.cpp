// The connection setup wizard in the App: the found ports, the check with
// the typed password, the databases and the object step, the busy locks of
// the top button and the tab bar, and the answers it drops on another tab.

#include "screen_fixture.hpp"
#include "desktop/setup_tab.hpp"

namespace {

using namespace desktop;
using desktop_test::ScreenTest;

// Walks the wizard through its two steps, first the database and then the object, by clicking and
// typing in a headless App. The test plays the worker: a click leaves a command in the queue, and
// the test applies the event that would answer it. The busy flag links the two, set when a command
// is queued and cleared by the answer. SetUp() already ends inside the wizard with the port search
// in progress, so a test that wants the form applies PortsDetected first.
constexpr const char* found_text = "Найдены локальные порты. Подтвердите подключение к SQL Server.";
constexpr const char* remote_hint = "Для удалённого SQL Server укажите его адрес и порт.";

// A test that needs a fresh wizard for a row calls make() and open() again; references into the
// App's state must not be kept across that.
class SetupTabTest : public ScreenTest {
 protected:
  void SetUp() override {
    make();
    open();
  }

  // Signed in without a connection (the saved settings as `change` leaves
  // them), in the wizard after "Подключить".
  void open(void (*change)(config::Settings&) = nullptr) {
    config::Settings settings = ready_settings(false);
    // A known starting point: the host and port differ from what a found port fills in, and the
    // cleared database name makes the connection not ready, which is what offers the connect
    // button.
    settings.sql_db.clear();
    settings.sql_host = "db.example";
    settings.sql_port = 1500;
    settings.sql_user.clear();
    settings.source_code.clear();
    settings.source_object = 0;
    settings.currency_id = 0;
    // Runs after the clearing, so the row's value wins, and before the sign-in, because opening
    // the wizard resets the edited settings to the saved ones.
    if (change != nullptr) change(settings);
    sign_in(settings);
    app_->cabinet_data = two_of_each();
    pass();
    pass();  // a window new to the toolkit takes the pointer from its second pass
    click("Подключить");
    ASSERT_EQ(app_->tab, Tab::Setup);
    // Takes the search out of the queue so that the next command taken is the test's own. The
    // wizard stays busy, since it waits for the answer event and not for the queue.
    take_command();  // DetectPorts
  }

  setup::SetupState& state() { return app_->screen<setup::SetupState>(); }

  // An empty queue or another command is reported and yields a default CheckDatabase, so the
  // caller's checks still run.
  worker::command::CheckDatabase take_check() {
    auto command = take_command();
    EXPECT_TRUE(command && std::holds_alternative<worker::command::CheckDatabase>(*command));
    if (!command || !std::holds_alternative<worker::command::CheckDatabase>(*command)) return {};
    return std::get<worker::command::CheckDatabase>(std::move(*command));
  }

  // A Ready answer, applied and drawn.
  void ready(setup::check::Ready answer) {
    // The answer is applied without a check having been sent; the pass draws the step it leads to.
    app_->apply(event::DatabaseChecked{setup::DatabaseCheck{std::move(answer)}});
    pass();
  }
};

TEST_F(SetupTabTest, TheFoundPortsFillTheConnectionOrOfferAListOrTheRemoteHint) {
  struct Row {
    const char* name;
    std::vector<std::uint16_t> ports;
    std::string host;
    std::uint16_t port;
    bool found;
    bool list;
  };
  // One port is taken over at once, as localhost and 14330. With two the choice is the user's, so
  // db.example and 1500 stay until one is picked. With none the same values stay, and the hint
  // speaks of a remote server.
  const Row rows[] = {
      {"none", {}, "db.example", 1500, false, false},
      {"one", {14330}, "localhost", 14330, true, false},
      {"two", {1433, 14330}, "db.example", 1500, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    open();
    EXPECT_TRUE(state().busy);
    pass();
    EXPECT_TRUE(drawn("Проверяем подключение…"));
    EXPECT_FALSE(drawn("Имя сервера SQL для TLS")) << "only the spinner while busy";
    app_->apply(event::PortsDetected{row.ports});
    pass();
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(app_->edited.sql_host, row.host);
    EXPECT_EQ(app_->edited.sql_port, row.port);
    EXPECT_EQ(drawn(found_text) != nullptr, row.found);
    EXPECT_EQ(drawn(remote_hint) != nullptr, !row.found);
    EXPECT_EQ(drawn("detected-ports") != nullptr, row.list);
  }
  // From the list of two: the port chosen, on this computer.
  click("detected-ports");
  // The list belongs to the App of the last row, the one with two ports, so that row has to stay
  // last. Picking a port replaces the host as well.
  click("14330");
  EXPECT_EQ(app_->edited.sql_host, "localhost");
  EXPECT_EQ(app_->edited.sql_port, 14330);
}

TEST_F(SetupTabTest, TheServerNameTakesTheFocusAndTheCheckCarriesWhatWasTyped) {
  // An answer without ports ends the search and brings up the form with its fields unchanged.
  app_->apply(event::PortsDetected{{}});
  // Emptied so that the value found afterwards consists of the typed text alone.
  app_->edited.sql_host.clear();
  // The form has to be drawn and its first field has to take the focus before typed characters can
  // reach it.
  pass();
  pass();
  // No click: the first field has the keys.
  type("db2.example");
  EXPECT_EQ(app_->edited.sql_host, "db2.example");

  click("Пользователь SQL с правами SELECT");
  type("reader");
  click("Пароль SQL");
  type("Пароль-1");
  EXPECT_EQ(state().password.view(), "Пароль-1");
  EXPECT_EQ(app_->edited.sql_user, "reader");
  // A planted notice shows that starting a check clears it; the pass draws it before the click
  // looks for its button.
  app_->notice = "old";
  pass();
  click("Проверить и продолжить");
  EXPECT_TRUE(state().busy);
  EXPECT_EQ(app_->notice, "");
  const auto check = take_check();
  EXPECT_EQ(check.password.view(), "Пароль-1");
  EXPECT_EQ(check.settings, app_->edited);
  EXPECT_TRUE(drawn("Проверяем подключение…"));

  // A message: the notice, and the step keeps every entry.
  app_->apply(event::DatabaseChecked{common::fail("Не удалось подключиться")});
  pass();
  EXPECT_EQ(app_->notice, "Не удалось подключиться");
  EXPECT_EQ(state().password.view(), "Пароль-1");
  EXPECT_EQ(app_->edited.sql_user, "reader");
  EXPECT_TRUE(drawn("Проверить и продолжить"));

  // A full queue: nothing happens, silently.
  fill_queue();
  // take_check() took the earlier command, so four fillers fit and this check would be the fifth.
  // The failure text from above is cleared even so.
  click("Проверить и продолжить");
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(app_->notice, "");
  EXPECT_EQ(queued(), 4u);
}

TEST_F(SetupTabTest, TheAdvancedSectionStartsClosedUnlessAFieldInsideHoldsAValue) {
  struct Row {
    const char* name;
    void (*change)(config::Settings&);
    bool open;
  };
  // A single filled field opens the whole section, which is why the loop looks for the same two
  // labels whichever field was filled.
  const Row rows[] = {
      {"defaults", [](config::Settings&) {}, false},
      {"CA file", [](config::Settings& s) { s.sql_ca_file = "/etc/ca.pem"; }, true},
      {"offset", [](config::Settings& s) { s.sql_utc_offset_minutes = 240; }, true},
      {"source code", [](config::Settings& s) { s.source_code = "AW1"; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    open(row.change);
    app_->apply(event::PortsDetected{{}});
    pass();
    EXPECT_EQ(drawn("Файл CA для SQL TLS") != nullptr, row.open);
    EXPECT_EQ(drawn("Часовой пояс точки (минут от UTC)") != nullptr, row.open);
  }
  // A new App with the defaults, because the last row left the section open.
  make();
  open();
  app_->apply(event::PortsDetected{{}});
  pass();
  click("Дополнительные параметры SQL");
  ASSERT_TRUE(drawn("Файл CA для SQL TLS"));
  click("Файл CA для SQL TLS");
  type("/tmp/ca.pem");
  EXPECT_EQ(app_->edited.sql_ca_file, "/tmp/ca.pem");
}

TEST_F(SetupTabTest, ThreeDatabasesOfferAListThatFillsTheDatabaseField) {
  app_->apply(event::PortsDetected{{}});
  app_->apply(event::DatabaseChecked{
      setup::DatabaseCheck{setup::check::Databases{{"Ambrova", "Archive", "Test"}}}});
  pass();
  // Several databases do not count as a finished check, so the wizard stays on the first step and
  // waits for a choice.
  EXPECT_EQ(state().step, setup::Step::database);
  ASSERT_TRUE(drawn("Найдены базы Ambrova") && drawn("detected-databases"));
  click("detected-databases");
  click("Archive");
  EXPECT_EQ(app_->edited.sql_db, "Archive");
  click("Проверить и продолжить");
  EXPECT_EQ(take_check().settings.sql_db, "Archive");
}

TEST_F(SetupTabTest, ReadyOpensTheObjectStepWithOneOrganizationAndWarehouseFilledIn) {
  struct Row {
    const char* name;
    exchange::Destinations data;
    std::uint64_t organization;
    std::uint64_t warehouse;
  };
  // The saved ids are 5 and 6. A sole organization or warehouse replaces them, with 55 or 66;
  // where two are offered the saved id stays. The third row mixes the cases, so the two are
  // decided separately.
  const Row rows[] = {
      {"one of each", {{{"ООО Север", 55}}, {{"Главный", 66}}, false}, 55, 66},
      {"two of each", two_of_each(), 5, 6},
      {"one organization", {{{"ООО Север", 55}}, {{"Главный", 6}, {"Второй", 16}}, false}, 55, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    open();
    // Has to be in place before the answer, since Ready is what triggers the filling in.
    app_->cabinet_data = row.data;
    ready({"AMB", {{"Магазин", 7}, {"Склад", 8}}, 643});
    EXPECT_EQ(state().step, setup::Step::object);
    EXPECT_EQ(app_->edited.organization_id, row.organization);
    EXPECT_EQ(app_->edited.warehouse_id, row.warehouse);
    ASSERT_TRUE(drawn("2 из 2 · Организация и склад") && drawn("accounting-object"));
    EXPECT_TRUE(drawn("Сохранить подключение"));
  }
  // The object from the list; the currency field only while sales are exported.
  click("accounting-object");
  click("Склад");
  // The picked name is mapped to its id, here 8; the currency came with the answer itself.
  EXPECT_EQ(app_->edited.source_object, 8);
  EXPECT_EQ(app_->edited.currency_id, 643);
  EXPECT_TRUE(drawn("ID валюты RUB в Ambrova"));
  click("Передавать новые розничные продажи");
  EXPECT_FALSE(app_->edited.export_sales);
  EXPECT_FALSE(drawn("ID валюты RUB в Ambrova"));
}

TEST_F(SetupTabTest, BackReturnsToTheFirstStepKeepingTheDatabaseAndTheObject) {
  app_->apply(event::PortsDetected{{}});
  // With a sole object the wizard fills in its id 7 without a click, and the answer may come
  // without a currency.
  ready({"AMB", {{"Магазин", 7}}, std::nullopt});
  click("Назад");
  EXPECT_EQ(state().step, setup::Step::database);
  EXPECT_EQ(app_->edited.sql_db, "AMB");
  EXPECT_EQ(app_->edited.source_object, 7);
  // The found objects are kept along with the settings, so going back does not undo what the check
  // brought.
  EXPECT_EQ(state().objects.size(), 1u);
  EXPECT_EQ(app_->tab, Tab::Setup);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SetupTabTest, WhileBusyNeitherTheTopButtonNorTheTabBarLeaveTheWizard) {
  struct Row {
    const char* name;
    setup::Step step;
    const char* shown;
  };
  const Row rows[] = {
      {"port search", setup::Step::database, "Проверяем подключение…"},
      {"check", setup::Step::database, "Проверяем подключение…"},
      {"save", setup::Step::object, "Сохраняем подключение…"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one App and force the state by hand; the pass below then draws the busy
    // screen.
    state().step = row.step;
    state().busy = true;
    app_->edited.sql_user = "typed";
    pass();
    ASSERT_TRUE(drawn(row.shown));
    for (const char* button : {"К настройкам интеграции", "Настройки", "Обмен", "Товары"}) {
      SCOPED_TRACE(button);
      // press() clicks even a disabled button, so the tab check after it shows that the click had
      // no effect.
      EXPECT_FALSE(press(button)) << "drawn disabled";
      EXPECT_EQ(app_->tab, Tab::Setup);
    }
    // The lock also holds for a switch made from code, not just for a disabled button.
    app_->select_tab(Tab::Settings);
    EXPECT_EQ(app_->tab, Tab::Setup);
    EXPECT_EQ(app_->edited.sql_user, "typed");
  }
  // Idle again: the top button leaves and drops the edits.
  state().busy = false;
  pass();
  EXPECT_TRUE(press("К настройкам интеграции"));
  EXPECT_EQ(app_->tab, Tab::Settings);
  EXPECT_EQ(app_->edited, app_->saved);
  // The last row left the wizard on the object step; leaving puts it back to the first one.
  EXPECT_EQ(state().step, setup::Step::database);
}

TEST_F(SetupTabTest, AnswersAfterTheWizardWasLeftAreDropped) {
  // The port search's restore failed: only a session event comes, and it frees the wizard.
  ASSERT_TRUE(state().busy);
  app_->apply(event::Session{auth::Failed{"Нет ответа от API Tarvik"}});
  EXPECT_FALSE(state().busy);
  EXPECT_NE(app_->tab, Tab::Setup);

  make();
  open();
  // A session event with the same settings moves the App to the settings tab while the answers are
  // still to come.
  app_->apply(event::Session{auth::SignedIn{app_->saved}});
  ASSERT_EQ(app_->tab, Tab::Settings);
  // Three late answers follow: ports, a ready database and a failure. The edited settings must
  // equal this copy afterwards, and even the failure must leave no notice.
  const config::Settings before = app_->edited;
  app_->apply(event::PortsDetected{{14330}});
  app_->apply(event::DatabaseChecked{
      setup::DatabaseCheck{setup::check::Ready{"AMB", {{"Магазин", 7}}, 643}}});
  app_->apply(event::DatabaseChecked{common::fail("Не удалось подключиться")});
  EXPECT_EQ(app_->edited, before);
  EXPECT_EQ(app_->notice, "");
  EXPECT_TRUE(state().ports.empty());
  EXPECT_EQ(state().step, setup::Step::database);
}

}  // namespace
