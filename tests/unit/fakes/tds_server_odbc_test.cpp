// The fake TDS server driven by FreeTDS's own ODBC driver, the client the
// connector uses: TLS with the certificate checked, sp_executesql with text and
// integer parameters, every column type, several result sets, cancel and hang.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/test_support.hpp"

namespace {

using fakes::FakeTdsServer;
using fakes::TdsAnswer;
using fakes::TdsColumn;
using fakes::TdsDate;
using fakes::TdsParam;
using fakes::TdsResultSet;
using fakes::TdsServerOptions;
using fakes::TdsType;
using fakes::TdsValue;

// The connection string names the driver library by its path, so no odbcinst.ini entry is needed.
// The path is the Debian-style one for x86-64; where the library is elsewhere, every connect in
// these tests fails.
constexpr const char* kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// Owns one ODBC handle. Copying is deleted because two copies would free the same handle twice.
struct Handle {
  SQLSMALLINT type = 0;
  SQLHANDLE handle = SQL_NULL_HANDLE;
  Handle(SQLSMALLINT t, SQLHANDLE parent) : type(t) { SQLAllocHandle(t, parent, &handle); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // A connection must be closed before it is freed: SQLFreeHandle refuses a handle that is still
    // connected. On one that never connected, SQLDisconnect only returns an error, which is
    // ignored here.
    if (type == SQL_HANDLE_DBC) SQLDisconnect(handle);
    SQLFreeHandle(type, handle);
  }
};

// Joins the diagnostic records of a handle, one line each: the five-character SQLSTATE, the
// server's or driver's own number and the message. Records count from 1, and the first call that
// does not return SQL_SUCCESS ends the loop, so a handle without records gives an empty string.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  SQLCHAR state[6];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS; ++i) {
    out += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
           std::string(reinterpret_cast<char*>(text)) + "\n";
  }
  return out;
}

// One ODBC connection to the fake, through a freetds.conf section that trusts the test CA.
class OdbcConnection {
 public:
  // ODBC wants the version set on the environment before a connection handle is allocated from it.
  // That is why dbc_ is optional and is filled in the body, not in the initializer list.
  OdbcConnection() : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
    SQLSetEnvAttr(env_.handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    dbc_.emplace(SQL_HANDLE_DBC, env_.handle);
  }

  // The login timeout only counts when it is set before SQLDriverConnect. The diagnostics are
  // collected after success too, since a good login can leave informational messages, so judge the
  // outcome by the return value and not by whether error is empty.
  bool connect(const std::string& text, long login_timeout_s = 10) {
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLSetConnectAttr(dbc_->handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_timeout_s), 0);
    const SQLRETURN rc = SQLDriverConnect(dbc_->handle, nullptr,
                                          reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, out,
                                          sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    error = diagnostics(SQL_HANDLE_DBC, dbc_->handle);
    return SQL_SUCCEEDED(rc);
  }

  SQLHANDLE dbc() const { return dbc_->handle; }
  std::string error;

 private:
  // Members are destroyed in reverse order, so the connection goes before the environment it was
  // allocated from. Swapping these two lines would break that.
  Handle env_;
  std::optional<Handle> dbc_;
};

// A parameterised sp_executesql call as the connector sends it.
struct Statement {
  // Declare a Statement after its OdbcConnection, so that it is freed first; disconnecting
  // releases the statement handles of a connection by itself.
  explicit Statement(SQLHANDLE dbc) : stmt(SQL_HANDLE_STMT, dbc) {}

  // Binds a string to the marker at index, counted from 1. In a sp_executesql call marker 1 is the
  // statement, marker 2 the parameter declarations, and the values start at 3.
  void text(SQLUSMALLINT index, const std::string& value) {
    texts.push_back(value);
    lengths.push_back(static_cast<SQLLEN>(value.size()));
    // The size counts UTF-8 bytes, which is never less than the number of UTF-16 units: "Привет"
    // gives 12 for 6 characters. An empty string still gets 1, because a column size of zero is
    // not valid for this type.
    const SQLULEN column = std::max<SQLULEN>(1, value.size());
    // FreeTDS cuts an SQL_WVARCHAR parameter to 4000 characters; longer texts go as SQL_WLONGVARCHAR.
    const SQLSMALLINT type = value.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    // Binding stores addresses only; the driver reads the text and its length at execution. Hence
    // the copies in texts and lengths, which live as long as the statement.
    SQLBindParameter(stmt.handle, index, SQL_PARAM_INPUT, SQL_C_CHAR, type, column, 0,
                     const_cast<char*>(texts.back().c_str()), static_cast<SQLLEN>(value.size()), &lengths.back());
  }
  // Fixed-size input needs no length pointer; a null one means the value is present and not NULL.
  void integer(SQLUSMALLINT index, std::int32_t value) {
    ints.push_back(value);
    SQLBindParameter(stmt.handle, index, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints.back(), 0, nullptr);
  }
  // Builds the ODBC call escape with one marker per parameter, so 3 gives "{call
  // sp_executesql(?,?,?)}". The count must match the markers bound before. This form makes the
  // driver send a remote procedure call and not a text batch, which the first test checks through
  // last.rpc.
  bool execute(std::size_t parameters) {
    std::string call = "{call sp_executesql(";
    for (std::size_t i = 0; i < parameters; ++i) call += i == 0 ? "?" : ",?";
    call += ")}";
    const SQLRETURN rc = SQLExecDirect(stmt.handle, reinterpret_cast<SQLCHAR*>(call.data()), SQL_NTS);
    error = diagnostics(SQL_HANDLE_STMT, stmt.handle);
    return SQL_SUCCEEDED(rc);
  }
  // Every row of the current result set, each cell as UTF-8 text or nothing for NULL.
  std::vector<std::vector<std::optional<std::string>>> rows() {
    // The column count belongs to the current result set, so it is read again on each call. Call
    // more() to step to the next set before calling rows() a second time.
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.handle, &columns);
    std::vector<std::vector<std::optional<std::string>>> out;
    while (SQL_SUCCEEDED(SQLFetch(stmt.handle))) {
      auto& row = out.emplace_back();
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::string cell;
        char buffer[4096];
        SQLLEN indicator = 0;
        SQLRETURN rc;
        bool null = false;
        // A cell longer than the buffer arrives in pieces. Each full piece holds 4095 bytes and a
        // terminator and returns SQL_SUCCESS_WITH_INFO; the last returns SQL_SUCCESS. A cell of
        // 5000 ASCII bytes is thus read as 4095 and then 905.
        while ((rc = SQLGetData(stmt.handle, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator)) != SQL_NO_DATA) {
          if (!SQL_SUCCEEDED(rc)) break;
          // NULL is reported only through the indicator, so this test must come before the buffer
          // is appended.
          if (indicator == SQL_NULL_DATA) {
            null = true;
            break;
          }
          cell += buffer;
          if (rc == SQL_SUCCESS) break;
        }
        row.push_back(null ? std::nullopt : std::optional<std::string>(cell));
      }
    }
    return out;
  }
  // False after the last set, because SQL_NO_DATA does not count as success; an error also gives
  // false.
  bool more() { return SQL_SUCCEEDED(SQLMoreResults(stmt.handle)); }

  Handle stmt;
  // Bound buffers must not move: deques keep their elements in place.
  std::deque<std::string> texts;
  std::deque<SQLLEN> lengths;
  std::deque<std::int32_t> ints;
  std::string error;
};

// Gives each test its own certificate authority, temporary directory and server options. A test
// that needs other options changes options_ before it constructs the server.
class FreeTdsCheck : public ::testing::Test {
 protected:
  FreeTdsCheck() {
    const auto leaf = ca_.issue({"localhost", "127.0.0.1"});
    options_.cert_pem = leaf.cert_pem;
    options_.key_pem = leaf.key_pem;
    options_.databases = {"Ambrova"};
    ca_file_ = ca_.write_cert(dir_ / "ca.pem");
  }

  // Writes the freetds.conf section "fake" for the server and returns the connection string.
  std::string connection(const FakeTdsServer& server, const std::string& password = "secret") {
    // The section is rewritten on each call and holds one port, so connect right after calling
    // this for the server you mean. The host is localhost because the hostname check compares it
    // with the names in the certificate.
    testing_support::write_file(dir_ / "freetds.conf",
                                "[fake]\n\thost = localhost\n\tport = " + std::to_string(server.port()) +
                                    "\n\ttds version = 7.4\n\tencryption = require\n\tca file = " + ca_file_.string() +
                                    "\n\tcheck certificate hostname = yes\n");
    ::setenv("FREETDSCONF", (dir_ / "freetds.conf").c_str(), 1);
    // For debugging: set TARVIK_TDSDUMP to a file name and FreeTDS logs its protocol traffic
    // there.
    if (const char* dump = std::getenv("TARVIK_TDSDUMP")) ::setenv("TDSDUMP", dump, 1);
    // SERVERNAME picks the section written above. ClientCharset makes SQL_C_CHAR data UTF-8 in
    // both directions, which the Cyrillic comparisons rely on. The APP and ApplicationIntent
    // values come back in the server's login record.
    return std::string("DRIVER=") + kDriver + ";SERVERNAME=fake;UID=sa;PWD=" + password +
           ";DATABASE=Ambrova;APP=Tarvik.Connector/0.0.2;ApplicationIntent=ReadOnly;ClientCharset=UTF-8";
  }

  fakes::TestCa ca_;
  testing_support::TempDir dir_;
  std::filesystem::path ca_file_;
  TdsServerOptions options_;
};

TdsResultSet every_type() {
  TdsResultSet set;
  set.columns = {
      {"i", TdsType::Int},          {"b", TdsType::BigInt},         {"f", TdsType::Float},
      {"r", TdsType::Real},         {.name = "d", .type = TdsType::Decimal, .precision = 10, .scale = 2}, {"m", TdsType::Money},
      {"bit", TdsType::Bit},        {"nv", TdsType::NVarChar},      {"v", TdsType::VarChar},
      {.name = "nc", .type = TdsType::NChar, .length = 5}, {.name = "c", .type = TdsType::Char, .length = 4}, {"dt", TdsType::DateTime},
      {"dt2", TdsType::DateTime2},  {"day", TdsType::Date},
  };
  // The values expose lossy conversions: 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // while 1.5 and 0.25 are exact in binary and so print the same everywhere. Half a second is
  // exact in datetime's steps of 1/300 s, and 123456700 ns is a whole number of datetime2's 100 ns
  // units.
  set.rows.push_back({std::int64_t{-42}, std::int64_t{9007199254740993}, 1.5, 0.25, std::string("-12.34"),
                      std::string("1234.5678"), true, std::string("Привет, мир"), std::string("Кириллица"),
                      std::string("ab"), std::string("Я"), TdsDate{2024, 2, 29, 13, 45, 30, 500'000'000},
                      TdsDate{2024, 3, 1, 1, 2, 3, 123'456'700}, TdsDate{1999, 12, 31}});
  // The second row is NULL in every column, so each type is also read without a value.
  set.rows.emplace_back(set.columns.size(), TdsValue{});
  return set;
}

// A count of 2 gives "<m><i>0</i><i>1</i></m>". The tests use 20000, which makes 228897 bytes: far
// over the 4000 limit in Statement::text and too long for a single TDS packet.
std::string ids_text(int count) {
  std::string ids = "<m>";
  for (int i = 0; i < count; ++i) ids += "<i>" + std::to_string(i) + "</i>";
  return ids + "</m>";
}

TEST_F(FreeTdsCheck, LogsInOverTlsAndRunsParameterisedStatements) {
  FakeTdsServer server(options_);
  const std::string statement = "SELECT every type WHERE Name=@P1 AND ID=@P2 AND Ids=@P3";
  server.on(statement, [](const std::vector<TdsParam>&) {
    TdsAnswer answer = TdsAnswer::rows(every_type());
    // The second set gives more() something to step to.
    answer.sets.push_back({{{"n", TdsType::Int}}, {{std::int64_t{7}}}});
    return answer;
  });
  OdbcConnection odbc;
  ASSERT_TRUE(odbc.connect(connection(server))) << odbc.error;

  Statement call(odbc.dbc());
  call.text(1, statement);
  call.text(2, "@P1 nvarchar(max),@P2 int,@P3 nvarchar(max)");
  call.text(3, "Привет");
  // The smallest 32-bit integer, written as a subtraction because 2147483648 alone does not fit an
  // int.
  call.integer(4, -2147483647 - 1);
  call.text(5, ids_text(20000));
  ASSERT_TRUE(call.execute(5)) << call.error;
  const auto rows = call.rows();
  ASSERT_EQ(rows.size(), 2u);
  // The fixed-length columns come back padded to their declared length: "ab" to 5 characters and
  // "Я" to 4. The datetime column prints three decimals and datetime2 all seven.
  const std::vector<std::optional<std::string>> expected = {
      "-42", "9007199254740993", "1.5", "0.25", "-12.34", "1234.5678", "1", "Привет, мир", "Кириллица", "ab   ",
      "Я   ", "2024-02-29 13:45:30.500", "2024-03-01 01:02:03.1234567", "1999-12-31"};
  EXPECT_EQ(rows[0], expected);
  // Default optionals are empty, so this demands NULL in every cell; an empty string would not
  // pass.
  EXPECT_EQ(rows[1], std::vector<std::optional<std::string>>(expected.size()));
  ASSERT_TRUE(call.more());
  EXPECT_EQ(call.rows(), (std::vector<std::vector<std::optional<std::string>>>{{"7"}}));
  EXPECT_FALSE(call.more());

  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "secret");
  EXPECT_EQ(logins[0].app_name, "Tarvik.Connector/0.0.2");
  EXPECT_EQ(logins[0].database, "Ambrova");
  EXPECT_TRUE(logins[0].read_only_intent);
  EXPECT_TRUE(logins[0].fully_encrypted);
  EXPECT_EQ(logins[0].tls_version, "TLSv1.2");

  const auto calls = server.calls();
  ASSERT_FALSE(calls.empty());
  // The last call is taken, not the first, so the check holds even if the driver sends statements
  // of its own while connecting.
  const auto& last = calls.back();
  EXPECT_TRUE(last.rpc);
  EXPECT_EQ(last.statement, statement);
  EXPECT_EQ(last.declarations, "@P1 nvarchar(max),@P2 int,@P3 nvarchar(max)");
  // Five markers were bound, but the server records the statement and the declarations apart, so
  // marker 3 is params[0].
  ASSERT_EQ(last.params.size(), 3u);
  EXPECT_EQ(std::get<std::string>(last.params[0].value), "Привет");
  EXPECT_EQ(std::get<std::int32_t>(last.params[1].value), -2147483647 - 1);
  EXPECT_EQ(last.params[1].type, "int");
  const std::string& ids = std::get<std::string>(last.params[2].value);
  // Compared inside EXPECT_TRUE so that a failure prints the type and size and not two strings of
  // over 200 KB.
  EXPECT_TRUE(ids == ids_text(20000)) << last.params[2].type << ", " << ids.size() << " bytes";
  EXPECT_EQ(last.params[2].type, "nvarchar(max)");
}

TEST_F(FreeTdsCheck, ReportsServerErrorsAndKeepsTheConnection) {
  FakeTdsServer server(options_);
  server.on("SELECT nope", TdsAnswer::fail(208, "Invalid object name 'dbo.Nope'."));
  server.on("SELECT ok", TdsAnswer::rows({{{"ok", TdsType::Int}}, {{std::int64_t{1}}}}));
  OdbcConnection odbc;
  ASSERT_TRUE(odbc.connect(connection(server))) << odbc.error;
  {
    Statement failing(odbc.dbc());
    failing.text(1, "SELECT nope");
    EXPECT_FALSE(failing.execute(1));
    EXPECT_NE(failing.error.find("Invalid object name 'dbo.Nope'."), std::string::npos) << failing.error;
  }
  {
    Statement unknown(odbc.dbc());
    // No answer is registered for this text, and the client must see that as an error too.
    unknown.text(1, "SELECT not scripted");
    EXPECT_FALSE(unknown.execute(1));
  }
  // Runs on the same connection after two failures, which shows that neither error ended the
  // session.
  Statement ok(odbc.dbc());
  ok.text(1, "SELECT ok");
  ASSERT_TRUE(ok.execute(1)) << ok.error;
  EXPECT_EQ(ok.rows(), (std::vector<std::vector<std::optional<std::string>>>{{"1"}}));
}

TEST_F(FreeTdsCheck, RefusesAWrongPasswordAndAnUntrustedCertificate) {
  {
    FakeTdsServer server(options_);
    OdbcConnection odbc;
    EXPECT_FALSE(odbc.connect(connection(server, "wrong")));
    // The login reached the server and was turned down there, unlike the certificate case below,
    // where no login arrives.
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_FALSE(server.logins()[0].accepted);
  }
  fakes::TestCa stranger("Stranger CA");
  // The same host names as the good certificate, so only the issuer differs. The client still gets
  // the fixture's own CA file and must stop during the TLS handshake.
  const auto leaf = stranger.issue({"localhost", "127.0.0.1"});
  options_.cert_pem = leaf.cert_pem;
  options_.key_pem = leaf.key_pem;
  FakeTdsServer server(options_);
  OdbcConnection odbc;
  EXPECT_FALSE(odbc.connect(connection(server)));
  // An empty list proves that the client gave up before it sent the user name and password.
  EXPECT_TRUE(server.logins().empty());
}

TEST_F(FreeTdsCheck, AnswersACancelDuringADelayedStatement) {
  FakeTdsServer server(options_);
  TdsAnswer slow = TdsAnswer::rows({{{"n", TdsType::Int}}, {{std::int64_t{1}}}});
  // Far longer than the one-second query timeout below, so the statement can only end early
  // through the cancel.
  slow.delay = std::chrono::seconds(30);
  server.on("SELECT slow", slow);
  server.on("SELECT ok", TdsAnswer::rows({{{"ok", TdsType::Int}}, {{std::int64_t{1}}}}));
  OdbcConnection odbc;
  ASSERT_TRUE(odbc.connect(connection(server))) << odbc.error;
  {
    Statement call(odbc.dbc());
    SQLSetStmtAttr(call.stmt.handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    call.text(1, "SELECT slow");
    EXPECT_FALSE(call.execute(1));
    // HYT00 is the SQLSTATE for an expired timeout; it tells this failure from a server error or a
    // lost connection.
    EXPECT_NE(call.error.find("HYT00"), std::string::npos) << call.error;
  }
  EXPECT_EQ(server.attentions(), 1);
  // Success here shows that the cancel was fully acknowledged: leftovers of the slow answer would
  // upset the next reply on this connection.
  Statement ok(odbc.dbc());
  ok.text(1, "SELECT ok");
  ASSERT_TRUE(ok.execute(1)) << ok.error;
  EXPECT_EQ(ok.rows(), (std::vector<std::vector<std::optional<std::string>>>{{"1"}}));
}

TEST_F(FreeTdsCheck, HangAndCloseModesEndTheStatementOnTheClientSide) {
  // Held by pointer so that the test can destroy the server while a client is still connected.
  auto server = std::make_unique<FakeTdsServer>(options_);
  server->on("SELECT hang", TdsAnswer::hang());
  server->on("SELECT close", TdsAnswer::close());
  {
    // The server drops this connection, so the hang case below opens a new one.
    OdbcConnection odbc;
    ASSERT_TRUE(odbc.connect(connection(*server))) << odbc.error;
    Statement call(odbc.dbc());
    call.text(1, "SELECT close");
    EXPECT_FALSE(call.execute(1));
  }
  OdbcConnection odbc;
  ASSERT_TRUE(odbc.connect(connection(*server))) << odbc.error;
  Statement call(odbc.dbc());
  SQLSetStmtAttr(call.stmt.handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
  call.text(1, "SELECT hang");
  EXPECT_FALSE(call.execute(1));
  EXPECT_EQ(server->calls().back().statement, "SELECT hang");
  EXPECT_EQ(server->attentions(), 0);  // the cancel was read and ignored
  // The hung connection is still open here, so the destructor has to end it by itself.
  server.reset();
}

}  // namespace

namespace {

// What FreeTDS with "encryption = require" makes of each PRELOGIN answer.
TEST_F(FreeTdsCheck, FollowsTheServersEncryptionAnswer) {
  struct Case {
    TdsServerOptions::Encryption encryption;
    bool connects;
    bool login_encrypted;
    bool fully_encrypted;
  };
  // With Off only the login is encrypted and later traffic is plain, so the last two flags differ.
  // With NotSupported a client that requires encryption must refuse, and no login is recorded.
  const Case cases[] = {
      {TdsServerOptions::Encryption::Required, true, true, true},
      {TdsServerOptions::Encryption::On, true, true, true},
      {TdsServerOptions::Encryption::Off, true, true, false},
      {TdsServerOptions::Encryption::NotSupported, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encryption));
    options_.encryption = c.encryption;
    FakeTdsServer server(options_);
    server.on("SELECT ok", TdsAnswer::rows({{{"ok", TdsType::Int}}, {{std::int64_t{1}}}}));
    OdbcConnection odbc;
    ASSERT_EQ(odbc.connect(connection(server)), c.connects) << odbc.error;
    const auto logins = server.logins();
    if (!c.connects) {
      EXPECT_TRUE(logins.empty());
      continue;
    }
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].login_encrypted, c.login_encrypted);
    EXPECT_EQ(logins[0].fully_encrypted, c.fully_encrypted);
    Statement ok(odbc.dbc());
    ok.text(1, "SELECT ok");
    ASSERT_TRUE(ok.execute(1)) << ok.error;
    EXPECT_EQ(ok.rows(), (std::vector<std::vector<std::optional<std::string>>>{{"1"}}));
  }
}

TEST_F(FreeTdsCheck, AServerThatNeverAnswersTheHandshakeFailsTheLogin) {
  options_.hang_handshake = true;
  FakeTdsServer server(options_);
  OdbcConnection odbc;
  // One second in place of the default ten, since this login can only end by timeout.
  EXPECT_FALSE(odbc.connect(connection(server), 1));
  // Shows that the TCP connection was made, so the failure comes from the silent handshake and not
  // from a refused port.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(server.logins().empty());
}

}  // namespace
