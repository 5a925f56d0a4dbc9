// Opening a connection: the configuration section, the connection string and
// the bounded driver connect.

#include "ambrova/connection.hpp"

#include <memory>

#include "ambrova/ambrova.hpp"
#include "ambrova/bounded.hpp"
#include "ambrova/client_config.hpp"
#include "ambrova/odbc.hpp"
#include "common/text.hpp"

namespace ambrova {

namespace {

std::unexpected<common::Error> connect_failed() {
  return common::fail(
      "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS");
}

// Room for the values and the text around them.
std::size_t string_capacity(std::size_t values) { return 256 + values; }

// What the helper thread of a connect owns; freed by whichever side ends last.
struct ConnectJob {
  std::shared_ptr<Connection> connection;
  common::Secret text;
  std::unique_ptr<ClientSection> section;
  SQLRETURN rc = SQL_ERROR;
};

// Runs the driver connect on a helper thread; true when it succeeded in time.
bool open_connection(const std::shared_ptr<ConnectJob>& job, HelperThreads& helpers,
                     const worker::Deadline& until, std::chrono::milliseconds limit) {
  SQLSetConnectAttr(job->connection->dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(driver_seconds(limit)), 0);
  BoundedCall call;
  const bool started = call.start(helpers, [job, call]() mutable {
    const SQLRETURN rc = SQLDriverConnect(
        job->connection->dbc.get(), nullptr,
        reinterpret_cast<SQLCHAR*>(const_cast<char*>(job->text.c_str())),
        static_cast<SQLSMALLINT>(job->text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    call.finish([&] {
      job->rc = rc;
      if (succeeded(rc)) job->connection->connected = true;
      job->text.clear();
      job->section.reset();
    });
  });
  if (!started) return false;
  if (call.wait(until.at, until.stop)) return succeeded(job->rc);
  // The bundle is not needed by a connect given up on.
  call.if_running([&] { job->section.reset(); });
  return false;
}

}  // namespace

void append_braced(common::Secret& out, std::string_view value, bool& fits) {
  fits = fits && value.find("};") == std::string_view::npos && out.append("{") &&
         out.append(value) && out.append("}");
}

common::Secret sql_credentials(std::string_view user, const common::Secret& password) {
  common::Secret out(string_capacity(user.size() + password.size()));
  bool fits = out.append("UID=");
  append_braced(out, user, fits);
  fits = fits && out.append(";PWD=");
  append_braced(out, password.view(), fits);
  fits = fits && out.append(";");
  if (!fits) out.clear();
  return out;
}

common::Secret connection_string(std::string_view section, const config::Settings& settings,
                                 const common::Secret& password) {
  const common::Secret credentials = sql_credentials(settings.sql_user, password);
  common::Secret out(string_capacity(driver_path.size() + section.size() + credentials.size() +
                                     application_name.size() + settings.sql_db.size()));
  bool fits = !credentials.empty() && out.append("DRIVER=");
  append_braced(out, driver_path, fits);
  fits = fits && out.append(";SERVERNAME=");
  append_braced(out, section, fits);
  fits = fits && out.append(";") && out.append(credentials.view()) && out.append("APP=");
  append_braced(out, application_name, fits);
  fits = fits && out.append(";ApplicationIntent=ReadOnly;ClientCharset=UTF-8;");
  if (!common::is_blank(settings.sql_db)) {
    fits = fits && out.append("DATABASE=");
    append_braced(out, settings.sql_db, fits);
    fits = fits && out.append(";");
  }
  if (!fits) out.clear();
  return out;
}

SqlClient::SqlClient(std::shared_ptr<Connection> connection, HelperThreads& helpers,
                     std::chrono::milliseconds limit)
    : connection_(std::move(connection)), helpers_(&helpers), limit_(limit) {}
SqlClient::SqlClient(SqlClient&&) noexcept = default;
SqlClient& SqlClient::operator=(SqlClient&&) noexcept = default;
SqlClient::~SqlClient() = default;

bool SqlClient::broken() const { return !connection_ || connection_->broken.load(); }

common::Result<SqlClient> connect(const config::Settings& settings, const common::Secret& password,
                                  HelperThreads& helpers, const worker::Deadline& deadline,
                                  std::chrono::milliseconds limit) {
  const worker::Deadline until = deadline.within(limit);
  const auto config_file = client_config_file();
  if (!config_file) return connect_failed();
  auto bundle = trust_bundle(system_roots_file, settings.sql_ca_file);
  if (!bundle) return std::unexpected(bundle.error());
  auto section = write_client_section(*config_file, settings, *bundle);
  if (!section) return std::unexpected(section.error());

  auto job = std::make_shared<ConnectJob>();
  job->connection = Connection::make();
  if (!job->connection) return connect_failed();
  job->text = connection_string((*section)->name, settings, password);
  if (job->text.empty() || job->text.size() > 32'767) return connect_failed();
  job->section = std::move(*section);
  if (until.expired() || !open_connection(job, helpers, until, limit)) return connect_failed();
  return SqlClient(job->connection, helpers, limit);
}

}  // namespace ambrova
