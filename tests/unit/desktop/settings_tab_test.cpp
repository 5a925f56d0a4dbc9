// The settings tab's integration mode: which card the connection chooses,
// the two ways into the wizard, the choice lists and their hints, the rules
// form's reserve fields, the save with its two send paths, and the
// start-at-login switch with its autostart entry.

#include "screen_fixture.hpp"
#include "config/autostart.hpp"
#include "desktop/settings_tab.hpp"
#include "support/environment.hpp"

namespace {

using namespace desktop;
using desktop_test::ScreenTest;

// Drives the settings tab through a headless App: a test signs in, clicks widgets by their text,
// then checks the App's fields, the widgets drawn and the commands left in the worker's queue.
// Many checks compare the edited settings with the saved ones, since a click changes just the
// edited copy until the worker confirms a save. open() has to follow make(), and it can run again
// on the same App. What is queued carries over from step to step, so a test takes a command out
// before it fills the queue.
class SettingsTabTest : public ScreenTest {
 protected:
  void SetUp() override { make(); }

  // Signed in on the settings tab, with a ready connection or not.
  void open(bool ready, bool with_cabinet_data = true) {
    config::Settings settings = ready_settings(false);
    // Clearing the database name is enough to make the connection count as not ready; the other
    // settings stay as they were.
    if (!ready) settings.sql_db.clear();
    sign_in(settings);
    if (with_cabinet_data) app_->cabinet_data = two_of_each();
    app_->tab = Tab::Settings;
    pass();
    pass();  // a window new to the toolkit takes the pointer from its second pass
  }

  // The checks here are EXPECT, because a fatal ASSERT needs a function that returns void. An
  // empty queue or another command therefore yields a default SaveSettings, and the caller's
  // comparisons go on without std::get throwing.
  worker::command::SaveSettings take_save() {
    auto command = take_command();
    EXPECT_TRUE(command && std::holds_alternative<worker::command::SaveSettings>(*command));
    if (!command || !std::holds_alternative<worker::command::SaveSettings>(*command)) return {};
    return std::get<worker::command::SaveSettings>(std::move(*command));
  }
};

TEST_F(SettingsTabTest, TheConnectionChoosesTheCardAndTheCabinetModeShowsNeither) {
  struct Row {
    const char* name;
    bool ready;
    bool cabinet_mode;
    bool connected_card;
    bool offer_card;
  };
  const Row rows[] = {
      {"ready", true, false, true, false},
      {"not ready", false, false, false, true},
      {"cabinet mode, ready", true, true, false, false},
      {"cabinet mode, not ready", false, true, false, false},
  };
  // The rows share one App, so open() signs in again on top of the state the row before left.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.ready);
    if (row.cabinet_mode) click("Кабинет");
    EXPECT_EQ(drawn("Подключённая система учёта") != nullptr, row.connected_card);
    EXPECT_EQ(drawn("Изменить подключение") != nullptr, row.connected_card);
    EXPECT_EQ(drawn("Склад и правила обмена") != nullptr, row.connected_card);
    EXPECT_EQ(drawn("Выберите локальную систему учёта.") != nullptr, row.offer_card);
    EXPECT_EQ(drawn("Каталог товаров, розничные продажи и складские остатки") != nullptr,
              row.offer_card);
    EXPECT_EQ(drawn("Подключить") != nullptr, row.offer_card);
    EXPECT_EQ(drawn("Выполнен вход в кабинет №42") != nullptr, row.cabinet_mode);
    // Both integration cards name the system, so this text goes away in cabinet mode whatever the
    // connection is.
    EXPECT_EQ(drawn("Ambrova Warehouse Pro") != nullptr, !row.cabinet_mode);
  }
}

TEST_F(SettingsTabTest, ConnectOpensTheWizardAndSearchesForPortsWhenASlotIsFree) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full queue" : "free queue");
    make();
    open(false);
    if (full) fill_queue();
    // A host that differs from the saved one and a stale notice are planted first, so that the
    // checks below prove the button reset both.
    app_->edited.sql_host = "edited.example";
    app_->notice = "old";
    // click() aims at the positions of the last pass, so the planted state is drawn before the
    // click.
    pass();
    click("Подключить");
    EXPECT_EQ(app_->tab, Tab::Setup);
    EXPECT_EQ(app_->edited, app_->saved);
    EXPECT_EQ(app_->notice, "") << "silent either way";
    // The wizard is busy just when the search was really queued. With four commands waiting the
    // fifth is refused, the count stays 4 and the form can be used at once.
    EXPECT_EQ(app_->screen<setup::SetupState>().busy, !full);
    EXPECT_EQ(queued(), full ? 4u : 1u);
    if (!full) {
      auto command = take_command();
      ASSERT_TRUE(command);
      EXPECT_TRUE(std::holds_alternative<worker::command::DetectPorts>(*command));
      EXPECT_TRUE(drawn("Проверяем подключение…"));
    } else {
      EXPECT_TRUE(drawn("Имя сервера SQL для TLS"));
    }
  }
}

TEST_F(SettingsTabTest, ChangeConnectionOpensTheWizardWithTheSavedConnectionAndSendsNothing) {
  open(true);
  app_->edited.sql_user = "edited";
  // Stands for a step left over from an earlier visit; the button has to bring the wizard back to
  // its first step.
  app_->screen<setup::SetupState>().step = setup::Step::object;
  click("Изменить подключение");
  EXPECT_EQ(app_->tab, Tab::Setup);
  EXPECT_EQ(app_->edited, app_->saved);
  EXPECT_EQ(app_->screen<setup::SetupState>().step, setup::Step::database);
  EXPECT_FALSE(app_->screen<setup::SetupState>().busy);
  // Unlike the connect button, this way in starts no port search, so the wizard is not busy and
  // the form can be edited at once.
  EXPECT_EQ(queued(), 0u);
  pass();
  ASSERT_TRUE(drawn("1 из 2 · Подключение к базе"));
  EXPECT_TRUE(drawn("Для удалённого SQL Server укажите его адрес и порт."));
}

TEST(ChoiceText, NamesTheChosenOrGivesOneOfThreeHints) {
  const std::vector<exchange::Destination> two{{"Север", 5}, {"Юг", 15}};
  const std::vector<exchange::Destination> twice{{"Первый", 7}, {"Второй", 7}};
  struct Row {
    std::uint64_t chosen;
    std::vector<exchange::Destination> choices;
    std::string_view shown;
  };
  // An empty list is decided first: 99 with no choices gives the same hint as 0, while 99 with two
  // choices is reported as unavailable. Zero stands for nothing chosen.
  const Row rows[] = {
      {15, two, "Юг"},
      {7, twice, "Первый"},  // the first with the id
      {0, two, "Выберите из списка"},
      {99, two, "Выбранный вариант недоступен"},
      {0, {}, "Нет доступных вариантов"},
      {99, {}, "Нет доступных вариантов"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(choice_text(row.chosen, row.choices), row.shown);
  }
}

TEST_F(SettingsTabTest, AChoiceListSetsTheIdAndIsDisabledWithoutChoices) {
  open(true);
  // The label and the input share this text, and the enabled state that counts is the input's,
  // hence the last one drawn.
  ASSERT_TRUE(drawn_last("Организация"));
  EXPECT_TRUE(drawn_last("Организация")->enabled);
  click("Организация");
  // The saved id 5 shows the first organization in the closed field, so the second name can come
  // just from the opened list.
  ASSERT_TRUE(drawn("ООО Юг")) << "the open list";
  click("ООО Юг");
  EXPECT_EQ(app_->edited.organization_id, 15u);
  EXPECT_EQ(app_->saved.organization_id, 5u) << "only the edited copy";

  // One organization stays and the warehouses are gone: a field with nothing to choose from is
  // still drawn, but disabled.
  app_->cabinet_data = exchange::Destinations{{{"ООО Север", 5}}, {}, false};
  pass();
  ASSERT_TRUE(drawn_last("Собственный склад"));
  EXPECT_FALSE(drawn_last("Собственный склад")->enabled);

  // Without cabinet data: no lists, the save is off, the refresh asks again.
  app_->cabinet_data.reset();
  pass();
  EXPECT_FALSE(drawn("Организация"));
  EXPECT_FALSE(drawn("Собственный склад"));
  ASSERT_TRUE(drawn("Сохранить"));
  EXPECT_FALSE(drawn("Сохранить")->enabled);
  click("Обновить список организаций и складов");
  auto command = take_command();
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::holds_alternative<worker::command::RefreshCabinet>(*command));
}

TEST_F(SettingsTabTest, ReserveFieldsShowOnlyWhileFbsOrdersAreImportedAndKeepTheirValues) {
  open(true);
  EXPECT_FALSE(drawn("ID контрагента резерва"));
  EXPECT_FALSE(drawn("Документы сохраняются для проверки перед импортом через Kordex."));
  click("Загружать FBS-заказы и готовить документы резерва");
  ASSERT_TRUE(app_->edited.import_marketplace);
  ASSERT_TRUE(drawn("ID контрагента резерва") && drawn("ID пользователя Ambrova"));
  EXPECT_TRUE(drawn("Документы сохраняются для проверки перед импортом через Kordex."));
  // Set straight in the edited settings instead of typed; hiding the fields must not reset them.
  app_->edited.reserve_partner_id = 12;
  app_->edited.reserve_user_id = 34;
  click("Загружать FBS-заказы и готовить документы резерва");
  EXPECT_FALSE(drawn("ID контрагента резерва"));

  click("Сохранить");
  // The values go out with the save although the switch is off, so hiding the fields is a matter
  // of drawing and not of data.
  const auto save = take_save();
  EXPECT_FALSE(save.settings.import_marketplace);
  EXPECT_EQ(save.settings.reserve_partner_id, 12);
  EXPECT_EQ(save.settings.reserve_user_id, 34);
}

TEST_F(SettingsTabTest, SaveSendsTheEditedSettingsOrShowsTheBusyNotice) {
  open(true);
  click("Передавать изменения остатков");
  click("Выполнять обмен каждую минуту");
  click("Сохранить");
  // Built from the saved settings plus the two switches, so the comparison also catches a click
  // that changed some other field.
  config::Settings expected = app_->saved;
  expected.export_stock = true;
  expected.enabled = true;
  const auto save = take_save();
  EXPECT_EQ(save.settings, expected);
  EXPECT_TRUE(save.password.empty()) << "no SQL password outside the wizard";
  EXPECT_EQ(app_->notice, "");
  EXPECT_EQ(app_->saved.enabled, false) << "saved only when the worker says so";

  // take_save() emptied the queue above, which leaves room for the four commands; the save that
  // follows is the fifth and is refused.
  fill_queue();
  click("Сохранить");
  EXPECT_EQ(app_->notice, busy_notice);
  EXPECT_EQ(queued(), 4u);
}

TEST_F(SettingsTabTest, TheWizardsSaveCarriesThePasswordAndHoldsTheStepUntilTheAnswer) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full queue" : "free queue");
    make();
    open(true);
    app_->tab = Tab::Setup;
    // Fetched after make(), because the state belongs to the App made in this round.
    auto& setup = app_->screen<setup::SetupState>();
    // The second step is set up by hand, with one object and a password, in place of a port search
    // and a database check.
    setup.step = setup::Step::object;
    setup.objects = {{"Магазин", 7}};
    setup.password = common::Secret::from("Пароль-SQL");
    pass();
    EXPECT_FALSE(drawn("Запускать при входе в систему")) << "not inside the wizard";
    ASSERT_TRUE(drawn("Сохранить подключение"));
    EXPECT_FALSE(drawn("Сохранить"));
    if (full) fill_queue();
    click("Сохранить подключение");
    EXPECT_EQ(setup.busy, !full);
    EXPECT_EQ(app_->notice, full ? busy_notice : "");
    if (full) {
      EXPECT_EQ(queued(), 4u);
      EXPECT_TRUE(drawn("Сохранить подключение")) << "the step stays";
      // The front of the queue holds the filler commands in this round, so take_save() would not
      // find a save.
      continue;
    }
    const auto save = take_save();
    EXPECT_EQ(save.password.view(), "Пароль-SQL");
    EXPECT_EQ(save.settings, app_->edited);
    // Until the worker answers, the step gives way to the progress text, so neither a second save
    // nor a step back can be clicked.
    EXPECT_TRUE(drawn("Сохраняем подключение…"));
    EXPECT_FALSE(drawn("2 из 2 · Организация и склад"));
    EXPECT_FALSE(drawn("Назад"));
  }
}

TEST_F(SettingsTabTest, StartAtLoginWritesAndRemovesTheEntryAndAnErrorFlipsItBack) {
  testing_support::ScopedEnvironment env;
  testing_support::TempDir config_home;
  // Set before the path is computed and the tab is opened, so the entry lands in the temporary
  // folder and not in the user's own configuration.
  env.set("XDG_CONFIG_HOME", config_home.path().string());
  const auto entry = config::autostart_path();
  ASSERT_TRUE(entry);
  open(true);
  click("Запускать при входе в систему");
  EXPECT_TRUE(app_->start_at_login);
  EXPECT_TRUE(std::filesystem::exists(*entry));
  click("Запускать при входе в систему");
  EXPECT_FALSE(app_->start_at_login);
  EXPECT_FALSE(std::filesystem::exists(*entry));
  EXPECT_EQ(app_->notice, "");

  // The entry's folder cannot be made: a file stands where it would be.
  testing_support::write_file(config_home.path() / "blocked", "");
  // The variable now names a regular file, so no folder can be made below it. The click turns the
  // switch on, and the failed write has to turn it off again.
  env.set("XDG_CONFIG_HOME", (config_home.path() / "blocked").string());
  click("Запускать при входе в систему");
  EXPECT_FALSE(app_->start_at_login);
  EXPECT_EQ(app_->notice, "Не удалось создать папку автозапуска");
  pass();
  EXPECT_TRUE(drawn("Не удалось создать папку автозапуска"));
  EXPECT_EQ(queued(), 0u) << "the switch sends nothing";
}

}  // namespace
