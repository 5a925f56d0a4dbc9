// The fake TDS server checked with an independent client, python3-tds, so that
// the fake and the connector's client cannot share one misreading of the protocol.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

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

// Starts a fake TDS server, runs a Python client against it as a child process, and compares both
// ends: the JSON the client prints and the logins and calls the server recorded. The fixture
// issues a certificate and fills the server options; a test that needs other options changes them
// before it builds the server. Answers are registered by statement text, so these constants must
// match what the client script sends.
constexpr const char* kTypedStatement = "SELECT every type WHERE Name=@P1 AND ID=@P2";
constexpr const char* kLongStatement = "SELECT long text=@P1";

// The status is what pclose gives, a wait status and not a bare exit code: on Linux an exit code
// of 1 shows as 256. It stays -1 when the pipe could not be opened.
struct CheckRun {
  int status = -1;
  std::string output;
};

CheckRun run_check(std::uint16_t port, const std::filesystem::path& ca_file, const std::string& password,
              const std::string& mode) {
  // A shell reads this line, so the path and password stand in single quotes and must not contain
  // one. Error output is joined to normal output, so a failing script explains itself in the test
  // log, but a successful one must print nothing besides its JSON.
  const std::string command = std::string("/usr/bin/python3 ") + TARVIK_TEST_SOURCE_DIR + "/fakes/tds_check.py " +
                              std::to_string(port) + " '" + ca_file.string() + "' sa '" + password + "' Ambrova " +
                              mode + " 2>&1";
  CheckRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to the end of the output before pclose, which waits for the child. fread adds no
  // terminator, hence the count in append.
  for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

TdsResultSet every_type() {
  TdsResultSet set;
  set.columns = {
      {"i", TdsType::Int},          {"b", TdsType::BigInt},
      {"f", TdsType::Float},        {"r", TdsType::Real},
      {.name = "d", .type = TdsType::Decimal, .precision = 10, .scale = 2}, {"m", TdsType::Money},
      {"bit", TdsType::Bit},        {"nv", TdsType::NVarChar},
      {"v", TdsType::VarChar},      {.name = "nc", .type = TdsType::NChar, .length = 5},
      {.name = "c", .type = TdsType::Char, .length = 4}, {"dt", TdsType::DateTime},
      {"dt2", TdsType::DateTime2},  {"day", TdsType::Date},
      {.name = "big", .type = TdsType::Decimal, .precision = 38, .scale = 4},
      {.name = "latin", .type = TdsType::VarChar, .code_page = 1252},
  };
  // Values stand in column order. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
  // detour through floating point would show. Decimals are given as text, which keeps the 36
  // digits of the longest one.
  set.rows.push_back({std::int64_t{-42}, std::int64_t{9007199254740993}, 1.5, 0.25, std::string("-12.34"),
                      std::string("1234.5678"), true, std::string("Привет, мир"), std::string("Кириллица"),
                      std::string("ab"), std::string("Я"), TdsDate{2024, 2, 29, 13, 45, 30, 500'000'000},
                      TdsDate{2024, 3, 1, 1, 2, 3, 123'456'700}, TdsDate{1999, 12, 31},
                      std::string("12345678901234567890123456789012.3456"), std::string("Café")});
  set.rows.emplace_back(set.columns.size(), TdsValue{});
  return set;
}

class PytdsCheck : public ::testing::Test {
 protected:
  PytdsCheck() {
    const auto leaf = ca_.issue({"localhost", "127.0.0.1"});
    options_.cert_pem = leaf.cert_pem;
    options_.key_pem = leaf.key_pem;
    options_.databases = {"Ambrova"};
    ca_file_ = ca_.write_cert(dir_ / "ca.pem");
  }

  void script(FakeTdsServer& server) {
    server.on(kTypedStatement, [](const std::vector<TdsParam>&) {
      TdsAnswer answer = TdsAnswer::rows(every_type());
      answer.sets.push_back({{{"n", TdsType::Int}}, {{std::int64_t{1}}, {std::int64_t{2}}}});
      return answer;
    });
    server.on(kLongStatement, [](const std::vector<TdsParam>& params) {
      // A missing parameter or one of another type gives -1 in the answer, not a crash. The length
      // counts bytes, which equals characters here because the expected text is plain ASCII.
      const auto* text = params.empty() ? nullptr : std::get_if<std::string>(&params[0].value);
      return TdsAnswer::rows({{{"length", TdsType::BigInt}},
                              {{std::int64_t(text == nullptr ? -1 : static_cast<std::int64_t>(text->size()))}}});
    });
    server.on("SELECT broken=@P1", TdsAnswer::fail(208, "Invalid object name 'dbo.Nope'."));
    // Two rows, then an error inside the set, before its end.
    TdsResultSet cut{{{"n", TdsType::Int}}, {}};
    for (std::int64_t i = 0; i < 10; ++i) cut.rows.push_back({i});
    server.on("SELECT cut=@P1", TdsAnswer::fail_after(cut, 2, 8115, "Arithmetic overflow error."));
    server.on("SELECT after error", TdsAnswer::rows({{{"ok", TdsType::NVarChar}}, {{std::string("да")}}}));
  }

  fakes::TestCa ca_;
  testing_support::TempDir dir_;
  std::filesystem::path ca_file_;
  TdsServerOptions options_;
};

// Builds 20,000 elements: 88,890 digits, 140,000 characters of tags around them and 7 for the
// outer pair, 228,897 in total. That is far beyond the 4,000 characters of a plain nvarchar and
// more than one TDS packet can carry. The client must send the same text.
std::string expected_ids() {
  std::string ids = "<m>";
  for (int i = 0; i < 20000; ++i) ids += "<i>" + std::to_string(i) + "</i>";
  return ids + "</m>";
}

TEST_F(PytdsCheck, ReadsEveryTypeTwoSetsLongTextAndErrorsOverTls) {
  FakeTdsServer server(options_);
  script(server);
  const CheckRun run = run_check(server.port(), ca_file_, "secret", "full");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto out = nlohmann::json::parse(run.output);

  const auto& typed = out["typed"];
  ASSERT_EQ(typed.size(), 2u) << run.output;
  EXPECT_EQ(typed[0]["columns"], nlohmann::json::parse(
      R"(["i","b","f","r","d","m","bit","nv","v","nc","c","dt","dt2","day","big","latin"])"));
  // Floats, decimals and booleans arrive tagged with their type, which bare JSON would blur.
  // Fixed-length text comes back padded: ab to 5 characters, the single letter to 4. The seventh
  // decimal of the seconds is dropped, as Python keeps microseconds.
  EXPECT_EQ(typed[0]["rows"][0], nlohmann::json::parse(R"([-42, 9007199254740993, "float:1.5", "float:0.25",
      "decimal:-12.34", "decimal:1234.5678", "bool:true", "Привет, мир", "Кириллица", "ab   ", "Я   ",
      "2024-02-29T13:45:30.500000", "2024-03-01T01:02:03.123456", "1999-12-31",
      "decimal:12345678901234567890123456789012.3456", "Café"])"));
  EXPECT_EQ(typed[0]["rows"][1], nlohmann::json(std::vector<std::nullptr_t>(16, nullptr)));
  EXPECT_EQ(typed[1]["rows"], nlohmann::json::parse("[[1],[2]]"));

  EXPECT_EQ(out["long"][0]["rows"], nlohmann::json::parse("[[" + std::to_string(expected_ids().size()) + "]]"));
  EXPECT_EQ(out["error"][0], 208) << run.output;
  EXPECT_NE(out["error"][1].template get<std::string>().find("Invalid object name 'dbo.Nope'."), std::string::npos);
  EXPECT_EQ(out["cut"][0], 8115) << run.output;
  // This statement follows two errors and is still answered on the same connection, as the single
  // login below shows.
  EXPECT_EQ(out["after"][0]["rows"], nlohmann::json::parse(R"([["да"]])"));

  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "secret");
  EXPECT_EQ(logins[0].app_name, "tds-check");
  EXPECT_EQ(logins[0].database, "Ambrova");
  EXPECT_FALSE(logins[0].read_only_intent);
  EXPECT_TRUE(logins[0].fully_encrypted);
  EXPECT_EQ(logins[0].tls_version, "TLSv1.2");
  EXPECT_TRUE(logins[0].accepted);

  const auto calls = server.calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].statement, kTypedStatement);
  // The statement with parameters arrives as a remote procedure call; the last one has none and
  // arrives as a plain batch.
  EXPECT_TRUE(calls[0].rpc);
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_EQ(calls[0].params[0].name, "@P1");
  EXPECT_EQ(std::get<std::string>(calls[0].params[0].value), "Привет");
  EXPECT_EQ(calls[0].params[1].name, "@P2");
  EXPECT_EQ(std::get<std::int32_t>(calls[0].params[1].value), 42);
  EXPECT_EQ(calls[1].statement, kLongStatement);
  ASSERT_EQ(calls[1].params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(calls[1].params[0].value), expected_ids());
  EXPECT_EQ(calls.back().statement, "SELECT after error");
  EXPECT_FALSE(calls.back().rpc);
}

TEST_F(PytdsCheck, EncryptsOnlyTheLoginWhenTheServerSaysOff) {
  options_.encryption = TdsServerOptions::Encryption::Off;
  FakeTdsServer server(options_);
  script(server);
  const CheckRun run = run_check(server.port(), ca_file_, "secret", "login-only");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  // The first flag covers the login alone and the second the whole connection, so the pair shows
  // that encryption ended after the login.
  EXPECT_TRUE(logins[0].login_encrypted);
  EXPECT_FALSE(logins[0].fully_encrypted);
  EXPECT_EQ(nlohmann::json::parse(run.output)["typed"][1]["rows"], nlohmann::json::parse("[[1],[2]]"));
}

TEST_F(PytdsCheck, RefusesAWrongPassword) {
  FakeTdsServer server(options_);
  // No answers are scripted, as the login is refused before a statement is reached. This fixture
  // sets no password, so the accepted one comes from the defaults of the server options.
  const CheckRun run = run_check(server.port(), ca_file_, "wrong", "full");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("Login failed for user 'sa'."), std::string::npos) << run.output;
  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].password, "wrong");
  EXPECT_FALSE(logins[0].accepted);
}

}  // namespace
