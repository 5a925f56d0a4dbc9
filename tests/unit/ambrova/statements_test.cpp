// Statements through the real driver: parameters, result sets, errors and limits.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "support/sql_fixture.hpp"
#include "support/value_or_stop.hpp"

namespace {

using ambrova_test::far_deadline;
using ambrova_test::statement_message;
using ambrova_test::timeout_message;
using fakes::TdsAnswer;
using fakes::TdsColumn;
using fakes::TdsParam;
using fakes::TdsResultSet;
using fakes::TdsType;
using namespace std::chrono_literals;

// Runs statements through the driver against a scripted fake server and checks the parameters
// sent, the rows or error text returned, and how long a call may last. A test maps statement texts
// to answers, opens a client, calls run_query and often reads the server's record afterwards. The
// later tests leave a statement hanging or slow, and check that the client's limit, the call's
// deadline or a stop request ends the wait while the helper thread stays with the fixture's owner.
constexpr const char* kEcho = "SELECT @P1 AS T, @P2 AS A, @P3 AS B";
constexpr const char* kTwoSets = "SELECT 1; SELECT 2";
constexpr const char* kNext = "SELECT ID FROM dbo.Objects WHERE ID=@P1";

class Statements : public ambrova_test::SqlTest {
 protected:
  // A client whose statements have `statement_limit`; the connect keeps its
  // own limit, so that a short statement limit under test does not also cut
  // the connect on a busy machine. A failed connect ends the test.
  ambrova::SqlClient open(std::chrono::milliseconds statement_limit = ambrova::sql_time_limit) {
    return testing_support::value_or_stop(
        ambrova::connect(settings(), password(), helpers_, far_deadline(), {.statement = statement_limit}),
        "connect");
  }
};

TdsResultSet one_int(const char* name, std::int64_t value) {
  return TdsResultSet{{TdsColumn{name, TdsType::Int}}, {{value}}};
}

// A connect that fails stops the test at open(), before anything reads the
// client it did not give.
TEST_F(Statements, OpenStopsTheTestWhenTheConnectFails) {
  auto options = options_for();
  options.password = "another";
  start(options);
  EXPECT_THROW(open(), std::runtime_error);
}

TEST_F(Statements, ParametersArriveIntactAndDeclared) {
  auto& server = start();
  server.on(kEcho, TdsAnswer::rows(one_int("X", 1)));
  std::string cyrillic;
  while (cyrillic.size() < 100'000) cyrillic += "Съешь же ещё этих мягких булок 🍞 ";
  // 20,000 ids make an XML text of over 160,000 characters, far beyond the 4000 of a sized
  // nvarchar parameter.
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 1; i <= 20'000; ++i) ids.push_back(i * 7);
  const std::string xml = ambrova::mapping_xml(ids);
  auto client = open();
  // The order matters: the checks at the end find each text by its index in the server's calls.
  for (const std::string& text : {cyrillic, xml, std::string("")}) {
    auto rows = ambrova::run_query(client, kEcho, {text, INT32_MIN, INT32_MAX}, far_deadline());
    ASSERT_TRUE(rows) << rows.error().message;
  }
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_TRUE(call.rpc);
    EXPECT_EQ(call.statement, kEcho);
    // The declaration does not depend on the length: the empty text is nvarchar(max) just like the
    // long ones.
    EXPECT_EQ(call.declarations, "@P1 nvarchar(max),@P2 int,@P3 int");
    ASSERT_EQ(call.params.size(), 3u);
    EXPECT_EQ(std::get<std::int32_t>(call.params[1].value), INT32_MIN);
    EXPECT_EQ(std::get<std::int32_t>(call.params[2].value), INT32_MAX);
  }
  EXPECT_EQ(std::get<std::string>(calls[0].params[0].value), cyrillic);
  EXPECT_EQ(std::get<std::string>(calls[1].params[0].value), xml);
  // Empty text has to arrive as an empty string; a NULL would hold another alternative and make
  // std::get throw.
  EXPECT_EQ(std::get<std::string>(calls[2].params[0].value), "");
}

TEST_F(Statements, OnlyTheFirstResultSetIsReturnedAndTheNextStatementWorks) {
  auto& server = start();
  TdsAnswer two;
  two.sets = {one_int("A", 1), TdsResultSet{{TdsColumn{"B", TdsType::Int}}, {{std::int64_t{2}}, {std::int64_t{3}}}}};
  server.on(kTwoSets, two);
  server.on(kNext, TdsAnswer::rows(one_int("ID", 7)));
  auto client = open();
  auto first = ambrova::run_query(client, kTwoSets, {}, far_deadline());
  ASSERT_TRUE(first) << first.error().message;
  // Appending the second set would give 1 + 2 = 3 rows.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(ambrova::required_i32((*first)[0], "A"), 1);
  EXPECT_EQ((*first)[0].find("B"), nullptr);
  // A result set still pending on the connection would get in the way of this statement, so its
  // success shows that the unread set was disposed of.
  auto next = ambrova::run_query(client, kNext, {7}, far_deadline());
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(ambrova::required_i32((*next)[0], "ID"), 7);
  EXPECT_EQ(server.calls().at(0).declarations, "");
}

TEST_F(Statements, EmptyFirstResultSetIsAnEmptyList) {
  auto& server = start();
  server.on(kNext, TdsAnswer::rows(TdsResultSet{{TdsColumn{"ID", TdsType::Int}}, {}}));
  auto client = open();
  auto rows = ambrova::run_query(client, kNext, {1}, far_deadline());
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->empty());
}

TEST_F(Statements, ServerErrorsGiveTheStatementMessage) {
  auto& server = start();
  server.on(kNext, TdsAnswer::fail(208, "Invalid object name 'dbo.Objects'."));
  TdsAnswer after_rows = TdsAnswer::rows(one_int("ID", 1));
  // The error follows a row that was already sent; the call still has to fail and not return that
  // row as a full answer.
  after_rows.error = std::pair{245, std::string("Conversion failed")};
  server.on(kEcho, after_rows);
  auto client = open();
  // The last text has no scripted answer and is expected to fail like the other two.
  for (const char* statement : {kNext, kEcho, "SELECT not scripted"}) {
    std::vector<ambrova::SqlParam> params;
    // The number of parameters has to match the markers in the text: one for kNext, three for
    // kEcho.
    if (statement == kNext) params = {1};
    if (statement == kEcho) params = {std::string("x"), 1, 2};
    auto rows = ambrova::run_query(client, statement, params, far_deadline());
    ASSERT_FALSE(rows) << statement;
    EXPECT_EQ(rows.error().message, statement_message) << statement;
    // An error the server reports leaves the connection usable, unlike a time-out; the same client
    // succeeds below once the answer is replaced.
    EXPECT_FALSE(client.broken());
  }
  server.on(kNext, TdsAnswer::rows(one_int("ID", 5)));
  EXPECT_TRUE(ambrova::run_query(client, kNext, {5}, far_deadline()));
}

// A server error that arrives while the rows stream, before the set's end:
// after none, one, two and 600 rows (inside the second block of a block
// fetch), both for columns read in blocks and for a MAX text read cell by cell.
TEST_F(Statements, AnErrorInsideTheResultSetGivesTheStatementMessage) {
  struct Case {
    std::size_t rows_before_error;
    bool max_text;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {500, false}, {600, false},
                        {0, true},  {1, true},  {2, true},  {600, true}};
  auto& server = start();
  server.on(kNext, TdsAnswer::rows(one_int("ID", 5)));
  auto client = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows_before_error << " rows, MAX text " << c.max_text);
    TdsResultSet set{{TdsColumn{"ID", TdsType::Int}}, {}};
    if (c.max_text) set.columns.push_back(TdsColumn{.name = "T", .type = TdsType::NVarChar, .length = -1});
    for (std::size_t i = 0; i < 1000; ++i) {
      set.rows.push_back({static_cast<std::int64_t>(i)});
      if (c.max_text) set.rows.back().emplace_back(std::string("text"));
    }
    server.on(kEcho, TdsAnswer::fail_after(set, c.rows_before_error, 8115,
                                           "Arithmetic overflow error converting expression to data type int."));
    auto rows = ambrova::run_query(client, kEcho, {std::string("x"), 1, 2}, far_deadline());
    ASSERT_FALSE(rows) << rows->size() << " rows";
    EXPECT_EQ(rows.error().message, statement_message);
    EXPECT_FALSE(client.broken());
    // The connection is ready for the next statement.
    auto next = ambrova::run_query(client, kNext, {5}, far_deadline());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->size(), 1u);
  }
}

TEST_F(Statements, ClosedConnectionGivesTheStatementMessage) {
  auto& server = start();
  server.on(kNext, TdsAnswer::close());
  auto client = open();
  auto rows = ambrova::run_query(client, kNext, {1}, far_deadline());
  ASSERT_FALSE(rows);
  // A dropped connection counts as a failed statement, not as a time-out.
  EXPECT_EQ(rows.error().message, statement_message);
}

TEST_F(Statements, HangingServerIsCutAtTheLimitAndTheClientIsBroken) {
  auto& server = start();
  server.on(kNext, TdsAnswer::hang());
  auto client = open(1s);
  const auto began = std::chrono::steady_clock::now();
  auto rows = ambrova::run_query(client, kNext, {1}, far_deadline());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, timeout_message);
  // The lower bound shows that the 1 s limit ended the call and not some earlier failure.
  EXPECT_GE(took, 1s);
  EXPECT_TRUE(client.broken());
  // The server was slow, not the schema: every later statement of the client,
  // as the next stage of a run sends it, says so and sends nothing.
  server.on(kNext, TdsAnswer::rows(one_int("ID", 1)));
  // Both statements would now be answered, so a time-out message can only come from the client
  // itself.
  server.on(kEcho, TdsAnswer::rows(one_int("X", 1)));
  for (const char* statement : {kNext, kEcho}) {
    std::vector<ambrova::SqlParam> params{1};
    if (statement == kEcho) params = {std::string("x"), 1, 2};
    auto again = ambrova::run_query(client, statement, params, far_deadline());
    ASSERT_FALSE(again) << statement;
    EXPECT_EQ(again.error().message, timeout_message) << statement;
  }
  // Only the statement that hung ever reached the server.
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(Statements, AStatementGivenUpOnKeepsItsThreadUntilTheDriverEndsIt) {
  auto& server = start();
  server.on(kNext, TdsAnswer::hang());
  server.on(kEcho, TdsAnswer::rows(one_int("X", 1)));
  {
    auto client = open(1s);
    // The 200 ms deadline passes before the client's 1 s limit, so the caller returns while the
    // driver is still busy, and the client is then destroyed at the end of the block.
    auto rows = ambrova::run_query(client, kNext, {1}, common::Deadline::after(200ms));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, timeout_message);
  }
  // The abandoned call is still inside the driver (it waits for its own
  // 1 s time-out, twice, against a server that ignores the cancel), and its
  // thread is kept, not let go.
  EXPECT_GE(helpers_.kept(), 1u);
  // finish returns how many helpers it had to let go, so 0 means the abandoned call ended within
  // the 30 s.
  EXPECT_EQ(helpers_.finish(std::chrono::steady_clock::now() + 30s), 0u);
  // Threads that ended are joined as new calls start: a run of statements
  // leaves only the last few threads behind.
  auto client = open();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(ambrova::run_query(client, kEcho, {std::string("x"), i, i}, far_deadline()));
  }
  EXPECT_LT(helpers_.kept(), 10u);
}

TEST_F(Statements, DeadlineAndStopBoundAStatementThatIgnoresTheCancel) {
  auto& server = start();
  server.on(kNext, TdsAnswer::hang());
  {
    auto client = open();
    const auto began = std::chrono::steady_clock::now();
    auto rows = ambrova::run_query(client, kNext, {1}, common::Deadline::after(500ms));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, timeout_message);
    // The driver alone would wait for its 35 s query time-out, twice.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_TRUE(client.broken());
  }
  // The first client is broken and would refuse at once, so the stop request needs a fresh one.
  auto client = open();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  // With five minutes on the deadline, it is the stop request after 200 ms that has to end the
  // call within the 20 s checked below.
  auto rows = ambrova::run_query(client, kNext, {1}, common::Deadline::after(5min, stop.get_token()));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, timeout_message);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_TRUE(client.broken());
}

TEST_F(Statements, CancelledSlowStatementIsAcknowledged) {
  auto& server = start();
  // The caller gives up at the moment the server holds the statement: a limit
  // counted from the call could pass before it is sent, leaving nothing to cancel.
  std::stop_source stop;
  // Runs when the server has received the statement, so the stop always finds something to cancel.
  server.on(kNext, [&stop](const std::vector<TdsParam>&) {
    stop.request_stop();
    TdsAnswer slow = TdsAnswer::rows(one_int("ID", 1));
    // Longer than the 20 s bound below, so a caller that waited for the answer would fail the
    // test.
    slow.delay = 30s;
    return slow;
  });
  auto client = open();
  const auto began = std::chrono::steady_clock::now();
  auto rows = ambrova::run_query(client, kNext, {1}, common::Deadline::after(5min, stop.get_token()));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, timeout_message);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  // run_query may return before the cancel reaches the server, so the count is polled for up to
  // 200 × 50 ms = 10 s.
  for (int i = 0; i < 200 && server.attentions() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.attentions(), 1);
}

}  // namespace
