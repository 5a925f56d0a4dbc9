// The database check of the connection setup against the fake SQL Server:
// the database discovery, the schema probes, the accounting objects, the
// rouble currency and the choice of the password.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>

#include "fakes/memory_secret_store.hpp"
#include "fakes/setup_tables.hpp"
#include "setup/database.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::connect_message;
using ambrova_test::statement_message;
using fakes::TdsAnswer;
using fakes::TdsType;
using fakes::TdsValue;
using setup::AccountingObject;
using setup::DatabaseCheck;

constexpr std::string_view objects_message =
    "Для настройки нужна база Ambrova с 1–500 активными объектами";

// Starts a fake server with a complete set of setup tables, so a test scripts just the answer it
// wants to differ. The server, the settings and the helpers come from SqlTest.
class DatabaseCheckTest : public ambrova_test::SqlTest {
 protected:
  DatabaseCheckTest() {
    start();
    // One object with id 7 and the rouble as id 643: the values a successful check reports back in
    // Ready.
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
  }

  common::Result<DatabaseCheck> check(const config::Settings& edited, std::string_view typed,
                                      const config::Settings& saved,
                                      platform::SecretStore& keychain) {
    return setup::check_database(common::Secret::from(typed), edited, saved, keychain, helpers_,
                                 ambrova_test::far_deadline());
  }
  common::Result<DatabaseCheck> check(const config::Settings& edited) {
    // A typed password is used as it is, so the default saved settings and the empty keychain play
    // no part in tests that call this form.
    return check(edited, "secret", {}, keychain_);
  }

  // The statements the server received, in order.
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& call : server_->calls()) {
      if (call.rpc) out.push_back(call.statement);
    }
    return out;
  }
  bool received(const std::string& statement) const {
    const auto all = statements();
    return std::find(all.begin(), all.end(), statement) != all.end();
  }
  std::vector<std::string> login_databases() const {
    std::vector<std::string> out;
    for (const auto& login : server_->logins()) out.push_back(login.database);
    return out;
  }

  config::Settings unnamed() const {
    config::Settings s = settings();
    s.sql_db.clear();
    return s;
  }

  fakes::MemorySecretStore keychain_;
};

std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("Ambrova" + std::to_string(1000 + i));
  return names;
}

TEST_F(DatabaseCheckTest, DiscoveryFindsTheDatabaseOrAsksForOne) {
  struct Case {
    const char* name;
    std::string sql_db;
    std::optional<std::vector<std::string>> listed;  // nothing: the list is not scripted
    common::Result<DatabaseCheck> expected;
    std::vector<std::string> logins;  // the database each login named
    bool probed;
  };
  const setup::check::Ready ready_in_shop{"Shop", {{"Магазин", 7}}, 643};
  // The number of listed databases decides: a single one is opened at once, three or a hundred are
  // handed back for the user to choose from, none or 101 is an error. A name made of blanks counts
  // as no name, yet " Ambrova " is used with its blanks, both in the login and in the result.
  const std::vector<Case> cases = {
      {"one database: reconnect to it", "", std::vector<std::string>{"Shop"}, ready_in_shop,
       {"", "Shop"}, true},
      {"a blank name counts as none", " \t", std::vector<std::string>{"Shop"}, ready_in_shop,
       {"", "Shop"}, true},
      {"three databases: the user chooses", "", std::vector<std::string>{"A", "B", "C"},
       setup::check::Databases{{"A", "B", "C"}}, {""}, false},
      {"a hundred databases still listed", "", numbered(100), setup::check::Databases{numbered(100)},
       {""}, false},
      {"no database", "", std::vector<std::string>{},
       common::fail("Не найдено доступных баз Ambrova. Укажите имя базы вручную"), {""}, false},
      {"more than a hundred", "", numbered(101),
       common::fail("Найдено более ста баз. Укажите имя базы вручную"), {""}, false},
      {"the list cannot be read", "", std::nullopt, common::fail(std::string(statement_message)),
       {""}, false},
      {"a name given: no list", "Ambrova", std::nullopt,
       setup::check::Ready{"Ambrova", {{"Магазин", 7}}, 643}, {"Ambrova"}, true},
      {"a name kept as stored", " Ambrova ", std::nullopt,
       setup::check::Ready{" Ambrova ", {{"Магазин", 7}}, 643}, {" Ambrova "}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per row keeps the logins and statements of earlier rows out of the comparisons
    // below. The tables have to be served again after each start.
    start();
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
    // Without this answer a request for the list fails, which serves both the row where it can't
    // be read and the rows where a given name must keep it from being asked.
    if (c.listed) server_->on(fakes::database_list_statement(), fakes::database_list(*c.listed));
    config::Settings edited = settings();
    edited.sql_db = c.sql_db;
    auto result = check(edited);
    ASSERT_EQ(result.has_value(), c.expected.has_value())
        << (result ? std::string("Ready or Databases") : result.error().message);
    if (result) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error().message, c.expected.error().message);
    }
    EXPECT_EQ(login_databases(), c.logins);
    EXPECT_EQ(received(fakes::database_list_statement()), c.sql_db == "" || c.sql_db == " \t");
    for (const auto& probe : fakes::schema_probe_statements()) {
      EXPECT_EQ(received(probe), c.probed) << probe;
    }
    EXPECT_EQ(received(fakes::active_objects_statement()), c.probed);
  }
}

TEST_F(DatabaseCheckTest, TheCheckGoesOnWithTheSecondConnectionAlone) {
  server_->on(fakes::database_list_statement(), fakes::database_list({"Shop"}));
  // Seen from the first probe, on the second connection: the server notices
  // a closed connection a moment after the client closed it.
  std::atomic<int> open_while_probing{-1};
  const auto& probe = fakes::schema_probe_statements()[0];
  // This answer takes the place of the one from the fixture. It runs while the check waits for the
  // probe, so the count is taken with the second connection in use. The wait is limited to two
  // seconds: if the first connection stays open, the count is 2 and the test fails instead of
  // hanging.
  server_->on(probe, [this, &open_while_probing](const auto&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (server_->open_connections() > 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    open_while_probing = server_->open_connections();
    // An ID column with no rows is enough for a probe to pass; the table only has to be readable.
    return TdsAnswer::rows({{{"ID", TdsType::Int}}, {}});
  });
  ASSERT_TRUE(check(unnamed()));
  EXPECT_EQ(server_->connections(), 2);
  // Two connections were made in all and one was open at the probe. The starting value of -1 would
  // show that the probe never ran.
  EXPECT_EQ(open_while_probing.load(), 1);
}

TEST_F(DatabaseCheckTest, AReconnectThatFailsGivesTheConnectMessage) {
  fakes::TdsServerOptions options = options_for();
  options.databases = {"Ambrova"};  // the login may not open "Shop"
  start(std::move(options));
  // The new server needs its own tables and list. The first login names no database and gets in;
  // the second names Shop and is refused.
  fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
  server_->on(fakes::database_list_statement(), fakes::database_list({"Shop"}));
  auto result = check(unnamed());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, connect_message);
}

TEST_F(DatabaseCheckTest, AnUnreadableDatabaseNameStopsTheCheck) {
  // The second row's name is NULL. Skipping it would leave A as the one database and open it, so
  // the check has to fail on the unreadable name.
  server_->on(fakes::database_list_statement(),
              TdsAnswer::rows({{{"name", TdsType::NVarChar}}, {{std::string("A")}, {TdsValue{}}}}));
  auto result = check(unnamed());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Поле name в базе Ambrova не заполнено или несовместимо");
}

TEST_F(DatabaseCheckTest, EachMissingTableFailsItsProbeAndStopsTheCheck) {
  const auto& probes = fakes::schema_probe_statements();
  for (std::size_t missing = 0; missing < probes.size(); ++missing) {
    SCOPED_TRACE(probes[missing]);
    start();
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
    // Set after serve_setup_tables so that it replaces the good answer for this one probe. The
    // ones before it still pass.
    server_->on(probes[missing], TdsAnswer::fail(208, "Invalid object name."));
    auto result = check(settings());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, statement_message);
    // The probes run in the order of this list, and the first failure ends the check: with probe 0
    // missing, none of the others is sent, nor are the objects and currency queries.
    for (std::size_t later = missing + 1; later < probes.size(); ++later) {
      EXPECT_FALSE(received(probes[later]));
    }
    EXPECT_FALSE(received(fakes::active_objects_statement()));
    EXPECT_FALSE(received(fakes::rouble_statement()));
  }
}

TEST_F(DatabaseCheckTest, AccountingObjects) {
  std::vector<fakes::SetupObject> five_hundred;
  std::vector<AccountingObject> five_hundred_read;
  for (std::int32_t id = 1; id <= 500; ++id) {
    // Mind the order of the fields: the row served is id then name, the object read back is label
    // then id.
    five_hundred.push_back({id, "Объект " + std::to_string(id)});
    five_hundred_read.push_back({"Объект " + std::to_string(id), id});
  }
  auto five_hundred_one = five_hundred;
  five_hundred_one.push_back({501, "Ещё один"});
  struct Case {
    const char* name;
    TdsAnswer answer;
    common::Result<std::vector<AccountingObject>> expected;
  };
  // An object without a usable name is labelled by its id, so NULL for 12 gives №12 and a blank
  // name for 9 gives №9. A missing id has no such replacement, and a single one fails the check
  // even though the row before it is fine.
  const std::vector<Case> cases = {
      {"labels trimmed, blank and NULL names numbered, order kept",
       fakes::active_objects({{12, std::nullopt}, {3, "  Склад  "}, {9, " \t"}, {4, "Магазин"}}),
       std::vector<AccountingObject>{{"№12", 12}, {"Склад", 3}, {"№9", 9}, {"Магазин", 4}}},
      {"no active object", fakes::active_objects({}), common::fail(std::string(objects_message))},
      {"500 objects", fakes::active_objects(five_hundred), five_hundred_read},
      {"501 objects", fakes::active_objects(five_hundred_one),
       common::fail(std::string(objects_message))},
      {"an unreadable ID",
       TdsAnswer::rows({{{"ID", TdsType::Int}, {"Name", TdsType::NVarChar}},
                        {{std::int64_t{1}, std::string("A")}, {TdsValue{}, std::string("B")}}}),
       common::fail("Поле ID в базе Ambrova не заполнено или несовместимо")},
      {"a name that is not text",
       TdsAnswer::rows({{{"ID", TdsType::Int}, {"Name", TdsType::Int}},
                        {{std::int64_t{1}, std::int64_t{2}}}}),
       common::fail("Поле Name в базе Ambrova несовместимо")},
      {"the statement fails", TdsAnswer::fail(229, "The SELECT permission was denied."),
       common::fail(std::string(statement_message))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
    server_->on(fakes::active_objects_statement(), c.answer);
    auto result = check(settings());
    ASSERT_EQ(result.has_value(), c.expected.has_value())
        << (result ? std::string("Ready") : result.error().message);
    if (result) {
      const auto& ready = std::get<setup::check::Ready>(*result);
      EXPECT_EQ(ready.objects, *c.expected);
      EXPECT_EQ(ready.currency, 643);
    } else {
      EXPECT_EQ(result.error().message, c.expected.error().message);
      // The objects are read before the currency, so a failure here means the rouble query is not
      // sent.
      EXPECT_FALSE(received(fakes::rouble_statement()));
    }
  }
}

TEST_F(DatabaseCheckTest, TheRoubleIsOneReadableRowOrNoneAndTheCheckStillSucceeds) {
  struct Case {
    const char* name;
    TdsAnswer answer;
    std::optional<std::int32_t> expected;
  };
  // Anything but a single row with a readable int ID leaves the currency empty. Two rows are not
  // resolved by taking the first, and 643 as bigint or as text is not converted. Unlike the
  // objects, even a failed query does not fail the check.
  const std::vector<Case> cases = {
      {"one row", fakes::currency_ids({std::int64_t{643}}), 643},
      {"two rows (RUB and ₽)", fakes::currency_ids({std::int64_t{643}, std::int64_t{1}}),
       std::nullopt},
      {"no row", fakes::currency_ids({}), std::nullopt},
      {"a NULL ID", fakes::currency_ids({TdsValue{}}), std::nullopt},
      {"a bigint ID", fakes::currency_ids({std::int64_t{643}}, TdsType::BigInt), std::nullopt},
      {"a text ID", fakes::currency_ids({std::string("643")}, TdsType::NVarChar), std::nullopt},
      {"no such table", TdsAnswer::fail(208, "Invalid object name 'dbo.Currencies'."),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on(fakes::rouble_statement(), c.answer);
    auto result = check(settings());
    ASSERT_TRUE(result) << result.error().message;
    const auto* ready = std::get_if<setup::check::Ready>(&*result);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->currency, c.expected);
    EXPECT_EQ(ready->objects, (std::vector<AccountingObject>{{"Магазин", 7}}));
  }
}

TEST_F(DatabaseCheckTest, PasswordChoice) {
  const std::string service(config::secret_service);
  const std::string account(config::sql_password_account);
  const std::string type_message = "Введите пароль пользователя SQL с правами SELECT";
  const std::string saved_missing = "Введите пароль SQL";
  struct Case {
    const char* name;
    std::string typed;
    std::function<void(config::Settings&)> edit;  // of the saved connection
    std::optional<std::string> stored;            // the keychain's password
    std::function<void(fakes::MemorySecretStore&)> keychain;
    std::optional<std::string> message;  // nothing: the check succeeds
  };
  const auto same = [](config::Settings&) {};
  const auto as_is = [](fakes::MemorySecretStore&) {};
  // With a blank password the keychain is used only if the saved connection has the same host,
  // user, port, database, CA file and cabinet; a different organization does not matter. When they
  // differ the user is asked to type the password, even though one is stored.
  const std::vector<Case> cases = {
      {"typed for a new connection", "secret", [](auto& s) { s.sql_host = "localhost"; },
       std::nullopt, as_is, std::nullopt},
      {"typed wins over the keychain", "secret", same, "old", as_is, std::nullopt},
      {"a wrong one typed", "wrong", same, "secret", as_is, std::string(connect_message)},
      {"blank, same connection: the keychain's", "", same, "secret", as_is, std::nullopt},
      {"blank, same connection, another organization", "",
       [](auto& s) { s.organization_id = 77; }, "secret", as_is, std::nullopt},
      {"blank after another host", "", [](auto& s) { s.sql_host = "localhost"; }, "secret", as_is,
       type_message},
      {"blank after another user", "", [](auto& s) { s.sql_user = "reader"; }, "secret", as_is,
       type_message},
      {"blank after another port", "", [](auto& s) { s.sql_port = 1; }, "secret", as_is,
       type_message},
      {"blank after another database", "", [](auto& s) { s.sql_db = "ambrova"; }, "secret", as_is,
       type_message},
      {"blank after another CA file", "", [](auto& s) { s.sql_ca_file.clear(); }, "secret", as_is,
       type_message},
      {"blank after another cabinet", "", [](auto& s) { s.cabinet_id = 43; }, "secret", as_is,
       type_message},
      {"blank, nothing in the keychain", "", same, std::nullopt, as_is, saved_missing},
      {"blank, the keychain fails to read", "", same, "secret",
       [](auto& k) { k.fail_reads = true; }, saved_missing},
      {"blank, no keychain", "", same, "secret", [](auto& k) { k.unreachable = true; },
       std::string("Хранилище пароля SQL недоступно")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
    fakes::MemorySecretStore keychain;
    if (c.stored) keychain.put(service, account, *c.stored);
    // The password is stored first and the switch set after, so the failing rows have a password
    // that exists but can't be had. A failed read gives the same message as a missing password, an
    // unreachable keychain its own.
    c.keychain(keychain);
    config::Settings edited = settings();
    edited.cabinet_id = 42;
    config::Settings saved = edited;
    // The change goes to the saved copy, so the edited settings still lead to the fake server.
    // Both have cabinet 42 before it, which makes 43 a real difference.
    c.edit(saved);
    auto result = check(edited, c.typed, saved, keychain);
    if (!c.message) {
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(server_->logins().size(), 1u);
      // Shows which password was used: in the row with "old" in the keychain, the typed one has to
      // reach the server.
      EXPECT_EQ(server_->logins()[0].password, "secret");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.message);
      // Without a password to try, the server is never reached.
      const bool tried = !c.typed.empty();
      // Of the failing rows, the one with a wrong typed password gets as far as the server; the
      // blank ones end before connecting.
      EXPECT_EQ(server_->connections() > 0, tried);
    }
  }
}

TEST_F(DatabaseCheckTest, IncompleteServerSettingsAreRefusedBeforeAnyConnection) {
  config::Settings edited = settings();
  // Two blanks count as no user. A password is typed here, so the refusal comes from the settings
  // and not from a missing password.
  edited.sql_user = "  ";
  auto result = check(edited);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Заполните подключение SQL");
  EXPECT_EQ(server_->connections(), 0);
}

}  // namespace
