// The database check, step by step on one connection: discovery (and the
// reconnect to the one database found), the schema probes, the accounting
// objects and the rouble currency.

#include "setup/database.hpp"

#include <string_view>

#include "common/text.hpp"

namespace setup {

namespace {

// Asks for one row more than `most_databases`, so that database_names can tell exactly 100
// databases from too many. State 0 means online, and ids 1 to 4 belong to the system databases.
// QUOTENAME brackets each name, so that one with spaces or dots still forms a valid three-part
// object name.
constexpr std::string_view databases_statement =
    "SELECT TOP (101) name FROM sys.databases\n"
    "             WHERE state = 0 AND database_id > 4 AND HAS_DBACCESS(name) = 1\n"
    "               AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Goods', N'U') IS NOT NULL\n"
    "               AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Objects', N'U') IS NOT NULL\n"
    "               AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Operations', N'U') IS NOT NULL\n"
    "               AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Store', N'U') IS NOT NULL\n"
    "             ORDER BY name";

// Each returns no row; a failure shows that a table or column the exchange
// reads is missing or not readable by the login.
constexpr std::string_view schema_probes[] = {
    "SELECT TOP (0) ID, Code, Name, BarCode1, BarCode2, BarCode3 FROM dbo.Goods",
    "SELECT TOP (0) ID, GoodID, ObjectID FROM dbo.Operations",
    "SELECT TOP (0) GoodID, ObjectID, Qtty FROM dbo.Store",
};

// The 501st row exists only to show that there are more than `most_objects`. ID>0 keeps 0 free,
// which the setup state uses for no object chosen, and ISNULL counts an unset Deleted as active.
constexpr std::string_view objects_statement =
    "SELECT TOP (501) ID, Name FROM dbo.Objects WHERE ID>0 AND ISNULL(Deleted,0)=0 ORDER BY Name, ID";

// Two rows are enough to tell a single match from an ambiguous one, which is all that rouble()
// needs to know.
constexpr std::string_view currency_statement =
    "SELECT TOP (2) ID FROM dbo.Currencies WHERE ISNULL(Deleted,0)=0\n"
    "               AND UPPER(LTRIM(RTRIM(Currency))) IN (N'RUB', N'RUR', N'РУБ', N'РУБ.', N'₽')";

// Must stay one below the TOP number of `databases_statement`. Raised to 200 alone, it would let
// 150 databases pass as a list silently cut to 101.
constexpr std::size_t most_databases = 100;
// Tied in the same way to the TOP (501) of `objects_statement`; the error text of
// accounting_objects names the limit too.
constexpr std::size_t most_objects = 500;

constexpr std::string_view type_password = "Введите пароль пользователя SQL с правами SELECT";
constexpr std::string_view no_saved_password = "Введите пароль SQL";

// Where the discovery leaves the check: the database to go on with and the
// connection to it, or the list for the user to choose from.
struct Found {
  // The name as the settings hold it, or as the server listed it; it ends up in Ready and from
  // there in the edited settings.
  std::string database;
  ambrova::SqlClient sql;
};
using Discovery = std::variant<Found, check::Databases>;

// Succeeds only with 1 to 100 names, so a caller may take the first without checking. One
// unreadable row fails the whole list instead of being left out.
common::Result<std::vector<std::string>> database_names(ambrova::SqlClient& sql,
                                                        const common::Deadline& deadline) {
  auto rows = ambrova::run_query(sql, databases_statement, {}, deadline);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() > most_databases) {
    return common::fail("Найдено более ста баз. Укажите имя базы вручную");
  }
  if (rows->empty()) {
    return common::fail("Не найдено доступных баз Ambrova. Укажите имя базы вручную");
  }
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (const ambrova::SqlRow row : *rows) {
    auto name = ambrova::database_name(row);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

// Taken by value: the connection is closed when this returns.
void close(ambrova::SqlClient /*sql*/) {}

// The database named in the settings, or the one the login can reach.
common::Result<Discovery> discover(ambrova::SqlClient sql, const config::Settings& edited,
                                   const common::Secret& password, ambrova::HelperThreads& helpers,
                                   const common::Deadline& deadline) {
  // A name of blanks only counts as no name and starts the discovery. A real name is passed on as
  // it was typed, and the connection is kept, since it was opened with these same settings.
  if (!common::trim_white_space(edited.sql_db).empty()) {
    return Found{edited.sql_db, std::move(sql)};
  }
  auto names = database_names(sql, deadline);
  if (!names) return std::unexpected(names.error());
  // With several databases the answer is just the list: the connection ends with this call and the
  // check runs again once a name is chosen.
  if (names->size() > 1) return check::Databases{std::move(*names)};
  // The first connection was opened without a database name. It is closed before the second is
  // opened, so the check never holds two at once.
  close(std::move(sql));
  // A copy takes the found name, because `edited` belongs to the caller and the check must not
  // change it.
  config::Settings single = edited;
  single.sql_db = names->front();
  auto reconnected = ambrova::connect(single, password, helpers, deadline);
  if (!reconnected) return std::unexpected(reconnected.error());
  return Found{std::move(single.sql_db), std::move(*reconnected)};
}

// Runs the probes in order on the open connection and stops at the first failure, whose error
// becomes the answer of the check.
common::Status probe_schema(ambrova::SqlClient& sql, const common::Deadline& deadline) {
  for (const std::string_view probe : schema_probes) {
    if (auto rows = ambrova::run_query(sql, probe, {}, deadline); !rows) {
      return std::unexpected(rows.error());
    }
  }
  return {};
}

common::Result<std::vector<AccountingObject>> accounting_objects(ambrova::SqlClient& sql,
                                                                 const common::Deadline& deadline) {
  auto rows = ambrova::run_query(sql, objects_statement, {}, deadline);
  if (!rows) return std::unexpected(rows.error());
  // No rows and 501 rows give the same message; 1 to 500 go on.
  if (rows->empty() || rows->size() > most_objects) {
    return common::fail("Для настройки нужна база Ambrova с 1–500 активными объектами");
  }
  std::vector<AccountingObject> objects;
  objects.reserve(rows->size());
  for (const ambrova::SqlRow row : *rows) {
    auto entry = ambrova::object_entry(row);
    if (!entry) return std::unexpected(entry.error());
    objects.push_back(AccountingObject{std::move(entry->label), entry->id});
  }
  return objects;
}

// The one currency coded as the rouble; none when it is missing, ambiguous
// or unreadable, since the user can still type its ID.
std::optional<std::int32_t> rouble(ambrova::SqlClient& sql, const common::Deadline& deadline) {
  auto rows = ambrova::run_query(sql, currency_statement, {}, deadline);
  // A failed query ends here as no currency, so unlike the steps before it this one cannot fail
  // the check.
  if (!rows || rows->size() != 1) return std::nullopt;
  auto id = ambrova::required_i32(rows->front(), "ID");
  if (!id) return std::nullopt;
  return *id;
}

// Owns the connection through `found`, so it closes when this returns. The probes come first, so
// that a missing table is reported before any objects are read.
common::Result<check::Ready> read_ready(Found found, const common::Deadline& deadline) {
  if (auto probed = probe_schema(found.sql, deadline); !probed) {
    return std::unexpected(probed.error());
  }
  auto objects = accounting_objects(found.sql, deadline);
  if (!objects) return std::unexpected(objects.error());
  // Braces evaluate their items from left to right, so the currency is looked up last. Moving the
  // name out of `found` leaves its connection usable for that query.
  return check::Ready{std::move(found.database), std::move(*objects), rouble(found.sql, deadline)};
}

}  // namespace

common::Result<common::Secret> password_for(common::Secret typed, const config::Settings& edited,
                                            const config::Settings& saved,
                                            platform::SecretStore& keychain) {
  if (!typed.empty()) return typed;
  // The stored password is not even read when the edited connection differs from the saved one, so
  // it cannot be sent to another server or login.
  if (!edited.same_connection(saved)) return common::fail(std::string(type_password));
  auto entry = config::Settings::password_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  auto stored = entry->read();
  // A failed read and an empty entry give the same message, because the user's way on is the same:
  // type the password.
  if (!stored || stored->empty()) return common::fail(std::string(no_saved_password));
  return std::move(*stored);
}

common::Result<DatabaseCheck> check_database(common::Secret typed, const config::Settings& edited,
                                             const config::Settings& saved,
                                             platform::SecretStore& keychain,
                                             ambrova::HelperThreads& helpers,
                                             const common::Deadline& deadline) {
  // The password is settled before the settings are validated, so when both are wrong the password
  // message is the one shown. It stays alive here until the end because discover may need it for a
  // second connection.
  auto password = password_for(std::move(typed), edited, saved, keychain);
  if (!password) return std::unexpected(password.error());
  if (auto valid = edited.validate_sql_server(); !valid) return std::unexpected(valid.error());
  auto sql = ambrova::connect(edited, *password, helpers, deadline);
  if (!sql) return std::unexpected(sql.error());
  auto found = discover(std::move(*sql), edited, *password, helpers, deadline);
  if (!found) return std::unexpected(found.error());
  // A list of databases ends the check early; otherwise the variant holds Found, which makes the
  // std::get below valid.
  if (auto* databases = std::get_if<check::Databases>(&*found)) return std::move(*databases);
  auto ready = read_ready(std::get<Found>(std::move(*found)), deadline);
  if (!ready) return std::unexpected(ready.error());
  return std::move(*ready);
}

}  // namespace setup
