// The settings save against the fake service, an in-memory keychain and a
// real data folder.

#include "worker_fixture.hpp"

namespace {

using namespace worker_tests;

const std::string sql_service(config::secret_service);
// The session lives under the same service name, so the account name is what keeps the two items
// apart in the keychain.
const std::string sql_account(config::sql_password_account);

// Calls worker::save_settings directly on a task, without a worker thread. The settings file and
// the task's copy start out equal, so a test can tell whether a save has changed one, both or
// neither.
class Save : public WorkerFixture {
 protected:
  Save() : task(services(), current(), channel.notifier, {}) {
    EXPECT_TRUE(config::save_json(config::settings_path(dir.path()), task.settings));
    // Organizations 5 and 6, warehouse 9.
    fake.application_data["user"]["client"]["clientOrganizations"].push_back(
        {{"id", 6}, {"deleted", false}, {"organization", {{"shortName", "ООО Ромашка"}, {"name", "x"}}}});
  }

  // Builds a fresh value on each call, so it also serves as the expected state after a refusal.
  // The link and the excluded good are there to show whether a save keeps them.
  static config::Settings current() {
    config::Settings s = connected_settings();
    s.mapping = {{1, {100, 200, "Чайник"}}};
    s.auto_link_excluded = {4};
    return s;
  }

  // Saves and gives the SettingsSaved answer.
  common::Result<desktop::event::Saved> save(config::Settings incoming, std::string_view password = "") {
    worker::save_settings(task, common::Secret::from(password), std::move(incoming));
    // The whole batch is kept in last: answers refers to events inside it, and a test can look at
    // the other events afterwards.
    auto answers = all_of<desktop::event::SettingsSaved>(last = events());
    EXPECT_EQ(answers.size(), 1u);
    // A missing or doubled answer becomes an error, since answers[0] could not be read from an
    // empty list.
    if (answers.size() != 1) return common::fail("(no single answer)");
    return answers[0]->result;
  }

  std::string settings_file() const {
    return testing_support::read_file(config::settings_path(dir.path()));
  }

  worker::Task task;
  std::vector<desktop::UiEvent> last;
};

TEST_F(Save, RefusalsLeaveTheFileTheWorkersCopyAndThePasswordUnchanged) {
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> edit;
    std::string message;
    bool product_code = false;
    // A password is given by default, so that the refusals also prove that it has not been stored.
    // The cases about a missing password set it to empty.
    std::string password = "s3cret";  // refused before it is stored
  };
  const auto another_cabinet = [](config::Settings& s) { s.cabinet_id = 43; };
  const auto organization = [](config::Settings& s) { s.organization_id = 7; };
  const auto stock = [](config::Settings& s) { s.export_stock = true; };
  const auto incomplete = [](config::Settings& s) { s.currency_id = 0; };
  const auto new_server = [](config::Settings& s) { s.sql_host = "db2.local"; };
  // The checks run in the order cabinet, destinations, stock, connection, password. The cases with
  // several faults drop the leading fault one after another, and each time the message of the next
  // check must come through, so moving a check changes the expected text.
  const std::vector<Case> cases = {
      {"another cabinet", another_cabinet, "Кабинет изменился. Откройте настройки заново"},
      {"organization not offered", organization,
       "Выберите доступную организацию и собственный склад Tarvik"},
      {"warehouse not offered", [](config::Settings& s) { s.warehouse_id = 8; },
       "Выберите доступную организацию и собственный склад Tarvik"},
      {"stock with product codes", stock,
       "Выгрузка остатков доступна только при количественном учёте Tarvik", true},
      {"new server without a password", new_server, "Введите пароль SQL для нового подключения",
       false, ""},
      {"new user without a password", [](config::Settings& s) { s.sql_user = "other"; },
       "Введите пароль SQL для нового подключения", false, ""},
      {"incomplete connection", incomplete, "Укажите ID валюты RUB в базе Ambrova"},
      // Several faults at once: the first in the order of the checks wins.
      {"another cabinet first",
       [&](config::Settings& s) { another_cabinet(s); organization(s); stock(s); incomplete(s); },
       "Кабинет изменился. Откройте настройки заново", true},
      {"destinations before stock",
       [&](config::Settings& s) { organization(s); stock(s); incomplete(s); },
       "Выберите доступную организацию и собственный склад Tarvik", true},
      {"stock before the connection check", [&](config::Settings& s) { stock(s); incomplete(s); },
       "Выгрузка остатков доступна только при количественном учёте Tarvik", true},
      {"connection check before the password",
       [&](config::Settings& s) { incomplete(s); new_server(s); },
       "Укажите ID валюты RUB в базе Ambrova", false, ""},
  };
  const std::string before = settings_file();
  for (const Case& c : cases) {
    // Set for every case, also to false, so that a case with product codes does not affect the
    // next one.
    fake.application_data["user"]["client"]["useProductCode"] = c.product_code;
    config::Settings incoming = current();
    incoming.enabled = true;
    c.edit(incoming);
    auto answer = save(incoming, c.password);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
    EXPECT_EQ(settings_file(), before) << c.name;
    EXPECT_EQ(task.settings, current()) << c.name;
    // Nothing was stored before the loop, so any password found here would come from a refused
    // save.
    EXPECT_FALSE(store.get(sql_service, sql_account)) << c.name;
  }
}

TEST_F(Save, KeepsTheWorkersLinksAndFillsTheSourceCode) {
  config::Settings incoming = current();
  // Links change in the worker while the window's settings are open, so the window's mapping and
  // its auto_link_products are ignored. The answer must have the links of current() and the flag
  // still false.
  incoming.mapping.clear();  // an older copy of the window
  incoming.auto_link_products = true;
  incoming.source_code.clear();
  incoming.reserve_user_id = 3;
  auto answer = save(incoming, "s3cret");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_FALSE(answer->catalog_switched);
  // An empty source code is filled with "AW-" and the first 12 characters of the catalog key.
  EXPECT_EQ(answer->settings.source_code, "AW-" + incoming.catalog_key().substr(0, 12));
  EXPECT_EQ(answer->settings.mapping, current().mapping);
  EXPECT_FALSE(answer->settings.auto_link_products);
  // The worker's copy, the answer to the window and the file must all agree after a save;
  // otherwise a restart would bring back other settings.
  EXPECT_EQ(task.settings, answer->settings);
  EXPECT_EQ(config::load_json<config::Settings>(config::settings_path(dir.path())),
            answer->settings);
  EXPECT_EQ(store.get(sql_service, sql_account), "s3cret");
  EXPECT_EQ(last.back().index(), kind<desktop::event::History>);
  // Links are parked in a file only when the catalog changes, and it has not changed here.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("links-"));
  }
}

TEST_F(Save, AFailedSettingsWriteKeepsTheOldPassword) {
  std::filesystem::remove(config::settings_path(dir.path()));
  std::filesystem::create_directory(config::settings_path(dir.path()));  // the rename cannot replace it
  config::Settings incoming = current();
  // A new server needs a password, so each save below goes past the checks and fails only while
  // storing.
  incoming.sql_host = "db2.local";

  store.put(sql_service, sql_account, "old");
  EXPECT_FALSE(save(incoming, "new"));
  EXPECT_EQ(store.get(sql_service, sql_account), "old");

  // With no earlier password there is nothing to put back, so after the failure the item must be
  // gone rather than hold the new one.
  std::ignore = store.remove(sql_service, sql_account);
  EXPECT_FALSE(save(incoming, "new"));
  EXPECT_FALSE(store.get(sql_service, sql_account));
  EXPECT_EQ(task.settings, current());

  // The settings path is still a directory, yet the password's message comes first. The password
  // is therefore stored before the file is written, which is why a failed file write has to undo
  // it in the two cases above.
  store.fail_writes = true;
  auto refused = save(incoming, "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Не удалось сохранить пароль в системном хранилище");
}

TEST_F(Save, SwitchingTheCatalogParksAndRestoresItsLinks) {
  config::Settings b = current();
  // The organization is part of the catalog key, so this one change is enough to switch the
  // catalog.
  b.organization_id = 6;
  auto to_b = save(b);
  ASSERT_TRUE(to_b) << to_b.error().message;
  EXPECT_TRUE(to_b->catalog_switched);
  // Catalog B has not been used yet, so it starts without links; those of the first catalog must
  // not carry over to it.
  EXPECT_TRUE(task.settings.mapping.empty());
  EXPECT_TRUE(task.settings.auto_link_excluded.empty());
  // Changes the worker's copy only, without saving it, so the next switch has to park what is in
  // memory and not what the file holds.
  task.settings.mapping = {{3, {300, 400, std::nullopt}}};  // linked while in B
  task.settings.auto_link_products = true;

  auto to_a = save(current());
  ASSERT_TRUE(to_a) << to_a.error().message;
  EXPECT_TRUE(to_a->catalog_switched);
  EXPECT_EQ(task.settings.mapping, current().mapping);
  EXPECT_EQ(task.settings.auto_link_excluded, current().auto_link_excluded);
  EXPECT_FALSE(task.settings.auto_link_products);

  ASSERT_TRUE(save(b));
  // The incoming settings still carry the mapping of the first catalog, good 1, so getting good 3
  // back proves that the links come from what was parked for B. The flag for automatic linking is
  // parked with them.
  EXPECT_EQ(task.settings.mapping, (config::Mapping{{3, {300, 400, std::nullopt}}}));
  EXPECT_TRUE(task.settings.auto_link_products);
}

TEST_F(Save, NeedsTheSignedInSession) {
  // The settings and the password are valid here, so the absent session is the only reason to
  // refuse, and it must be noticed before the password is stored.
  std::ignore = store.remove(config::secret_service, auth::session_account);
  auto answer = save(current(), "s3cret");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Войдите в кабинет Tarvik");
  EXPECT_FALSE(store.get(sql_service, sql_account));
}

}  // namespace
