// Statements: one sp_executesql call per statement, its first result set
// collected on a helper thread, the rest of the answer drained.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ambrova/ambrova.hpp"
#include "ambrova/bounded.hpp"
#include "ambrova/odbc.hpp"
#include "ambrova/results.hpp"
#include "ambrova/wide_text.hpp"

namespace ambrova {

namespace {

std::unexpected<common::Error> statement_failed() {
  return common::fail("Запрос чтения Ambrova не выполнен. Проверьте схему базы и права SELECT");
}

std::unexpected<common::Error> timed_out() { return common::fail("SQL Server не ответил вовремя"); }

// Longest Unicode text that may travel as nvarchar(n); longer ones go as
// nvarchar(max).
constexpr SQLULEN short_text_units = 4000;

// One bound parameter: its buffer stays put while the statement runs.
struct BoundParam {
  std::u16string text;
  SQLINTEGER number = 0;
  SQLLEN indicator = 0;
  bool is_text = true;
};

// What the helper thread of a statement owns.
struct StatementJob {
  std::shared_ptr<Connection> connection;
  OdbcHandle statement;
  std::string call_text;
  std::vector<BoundParam> params;
  common::Result<SqlRows> rows = statement_failed();
  bool timed_out = false;
};

std::string declarations(const std::vector<SqlParam>& params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != 0) out += ',';
    const bool text = std::holds_alternative<std::string>(params[i]);
    out += fmt::format("@P{} {}", i + 1, text ? "nvarchar(max)" : "int");
  }
  return out;
}

std::string call_text(std::size_t values) {
  std::string out = "{call sp_executesql(?";
  if (values != 0) out += ",?";
  for (std::size_t i = 0; i < values; ++i) out += ",?";
  return out + ")}";
}

std::optional<BoundParam> text_param(std::string_view utf8) {
  auto wide = utf8_to_utf16(utf8);
  if (!wide) return std::nullopt;
  return BoundParam{std::move(*wide), 0, 0, true};
}

// The statement, the declarations and the values, in the order of the call.
std::optional<std::vector<BoundParam>> bound_params(std::string_view statement,
                                                    const std::vector<SqlParam>& params) {
  std::vector<BoundParam> out;
  out.reserve(params.size() + 2);
  auto add_text = [&](std::string_view text) {
    auto param = text_param(text);
    if (!param) return false;
    out.push_back(std::move(*param));
    return true;
  };
  if (!add_text(statement)) return std::nullopt;
  if (!params.empty() && !add_text(declarations(params))) return std::nullopt;
  for (const auto& value : params) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (!add_text(*text)) return std::nullopt;
    } else {
      out.push_back(BoundParam{{}, std::get<std::int32_t>(value), 0, false});
    }
  }
  return out;
}

bool bind(SQLHSTMT statement, std::vector<BoundParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto& param = params[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_ERROR;
    if (param.is_text) {
      const SQLULEN units = std::max<SQLULEN>(param.text.size(), 1);
      const SQLSMALLINT type = units > short_text_units ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      param.indicator = static_cast<SQLLEN>(param.text.size() * sizeof(char16_t));
      rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, type, units, 0,
                            param.text.data(), param.indicator, &param.indicator);
    } else {
      param.indicator = 0;
      rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                            &param.number, 0, &param.indicator);
    }
    if (!succeeded(rc)) return false;
  }
  return true;
}

bool is_driver_timeout(const OdbcHandle& statement) { return sql_state(statement) == "HYT00"; }

// Sends the statement and collects its first result set (on the helper thread).
void query_rows(StatementJob& job) {
  SQLHSTMT statement = job.statement.get();
  if (!bind(statement, job.params)) return;
  SQLRETURN rc = SQLExecDirect(statement,
                               reinterpret_cast<SQLCHAR*>(job.call_text.data()), SQL_NTS);
  if (rc == SQL_NO_DATA) {
    job.rows = SqlRows{};
    return;
  }
  if (!succeeded_without_error(rc, statement)) {
    job.timed_out = is_driver_timeout(job.statement);
    return;
  }
  job.rows = read_first_result(job.statement);
  if (!job.rows) job.timed_out = is_driver_timeout(job.statement);
}

// Starts the statement on a helper thread and waits for it up to `until`.
// When the caller gives up, a cancel goes to the server from another helper
// thread (the driver may handle a cancel synchronously) and the connection
// is marked broken.
common::Result<SqlRows> run_bounded(const std::shared_ptr<StatementJob>& job,
                                                HelperThreads& helpers,
                                                const common::Deadline& until) {
  BoundedCall call;
  const bool started = call.start(helpers, [job, call]() mutable {
    query_rows(*job);
    call.finish([&] {
      SQLFreeStmt(job->statement.get(), SQL_CLOSE);
      job->statement.reset();
    });
  });
  if (!started) return statement_failed();
  if (!call.wait(until.at, until.stop)) {
    job->connection->broken = true;
    BoundedCall::start(helpers, [job, call]() mutable {
      call.if_running([&] { SQLCancel(job->statement.get()); });
    });
    return timed_out();
  }
  if (job->timed_out) {
    job->connection->broken = true;
    return timed_out();
  }
  return std::move(job->rows);
}

}  // namespace

common::Result<SqlRows> run_query(SqlClient& client, std::string_view statement,
                                 const std::vector<SqlParam>& params,
                                 const common::Deadline& deadline) {
  // Only a time-out breaks a client: what follows it tells that, not a schema fault.
  if (client.broken()) return timed_out();
  const common::Deadline until = deadline.within(client.statement_limit());
  if (until.expired()) return timed_out();

  auto job = std::make_shared<StatementJob>();
  job->connection = client.connection();
  job->statement = OdbcHandle::allocate(SQL_HANDLE_STMT, job->connection->dbc.get());
  if (!job->statement) return statement_failed();
  auto bound = bound_params(statement, params);
  if (!bound) return statement_failed();
  job->params = std::move(*bound);
  job->call_text = call_text(params.size());
  SQLSetStmtAttr(job->statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(driver_seconds(client.statement_limit())), 0);
  return run_bounded(job, client.helpers(), until);
}

}  // namespace ambrova
