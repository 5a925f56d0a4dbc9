// Password sign-in, sign-out and the lost-password page against the fake service.

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "messages/events.hpp"
#include "support/test_support.hpp"
#include "worker/worker.hpp"

namespace {

using common::json::Value;
using fakes::ScriptedAnswer;

// Calls worker::sign_in and worker::sign_out directly and checks the three traces they leave: the
// requests logged by the fake, the item in the in-memory store, and the events queued in the
// channel. Each call gets newly built services, but the fake, the store, the reported session and
// the channel last for a whole test, so a second call meets what the first one left. Answers have
// to be scripted before the call that is to receive them. Events have to be drained between calls,
// because the counts cover everything queued since the last take_all.
constexpr std::int64_t now = 1'700'000'000;
const std::string service(config::secret_service);
const std::string account(auth::session_account);

class SignInOut : public ::testing::Test {
 protected:
  // The clock is a fixed value, so expiry times can be compared exactly: a lifetime of 3600
  // seconds ends at 1'700'003'600 however long the test runs.
  auth::SessionServices services() { return {fake.client(), store, dir.path(), [] { return now; }}; }

  bool sign_in(std::string_view login, std::string_view password, std::string_view code) {
    return worker::sign_in(services(), login, common::Secret::from(password),
                           common::Secret::from(code), channel.notifier, deadline());
  }

  void sign_out() { worker::sign_out(services(), reported, channel.notifier, deadline()); }

  // Each call starts its own 20 seconds. The tests of a silent service set a much shorter request
  // limit, so that limit is what ends the wait.
  static common::Deadline deadline() { return common::Deadline::after(std::chrono::seconds(20)); }

  // The step of the one SignIn event sent, or the message.
  common::Result<auth::SignInStep> sign_in_answer() {
    // EXPECT is used with an explicit return because ASSERT macros only work in functions
    // returning void. The check before events[0] keeps an empty queue from being indexed.
    auto events = channel.receiver.take_all();
    EXPECT_EQ(events.size(), 1u);
    if (events.size() != 1) return common::fail("(no single event)");
    return std::get<desktop::event::SignIn>(events[0]).step;
  }

  // Writes the item straight into the store instead of signing in, so the request log holds
  // nothing but what the sign-out sends. Both expiry times lie after the fixed clock.
  void put_session() {
    store.put(service, account,
              Value{{"access", "access-1"}, {"refresh", "refresh-1"}, {"access_until", now + 3600},
                    {"refresh_until", now + 86400}}
                  .dump());
  }

  fakes::TarvikService fake;
  fakes::MemorySecretStore store;
  testing_support::TempDir dir;
  // Starts as a cabinet, not as signed out, so a test can tell a sign-out that changed the state
  // from one that left it alone.
  worker::ReportedSession reported{worker::ReportedSession::InCabinet{42}};
  desktop::UiChannel channel = desktop::ui_channel({});
};

TEST_F(SignInOut, SendsTrimmedLoginAndCodeAndThePasswordAsTyped) {
  struct Case {
    std::string login, password, code, body;
  };
  // The first row has a no-break space, a tab and an em space around login and code, which must
  // go, while the spaces of the password stay. In the second row a code of blanks only becomes
  // null, not an empty string. The third checks JSON escaping of a quote and a backslash.
  const std::vector<Case> cases = {
      {" \u00a0seller@example.ru\t", " pass word ", "\u2003123456 ",
       R"({"code":"123456","login":"seller@example.ru","password":" pass word "})"},
      {"seller@example.ru", "correct horse", "   ",
       R"({"code":null,"login":"seller@example.ru","password":"correct horse"})"},
      {"a\"b", "p\\w", "", R"({"code":null,"login":"a\"b","password":"p\\w"})"},
  };
  for (const Case& c : cases) {
    // The outcome does not matter here, only the request does. The log grows with each row, so
    // back() is the request of the current one.
    sign_in(c.login, c.password, c.code);
    channel.receiver.take_all();
    auto logged = fake.requests("POST", "/auth/jwt/login");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().body, c.body) << c.login;
    EXPECT_EQ(logged.back().header("content-type"), "application/json");
    EXPECT_FALSE(logged.back().header("authorization"));
  }
}

TEST_F(SignInOut, StoresTheSessionAndAnswersSignedIn) {
  EXPECT_TRUE(sign_in("  seller@example.ru", "correct horse", ""));
  auto answer = sign_in_answer();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, auth::SignInStep::signed_in);
  auto session = auth::load_session(store);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access.view(), "access-1");
  // The item holds a moment, not a duration: the lifetime from the answer is added to the clock,
  // here 1'700'086'400.
  EXPECT_EQ(session->refresh_until, now + 86400);
}

TEST_F(SignInOut, RefusalsAskForTheCodeOnlyForTheTwoKnownWords) {
  const std::string refused = "Вход в Tarvik не выполнен. Проверьте логин, пароль и код";
  struct Case {
    ScriptedAnswer answer;
    common::Result<auth::SignInStep> expected;
  };
  // The code is asked for on "2fa_required" with at most one "error_" prefix, under 401 and 403
  // alike. Other letter case, a doubled prefix, an array or a body that is not JSON gives the
  // general refusal. The last two rows fail on the session itself: a complete answer with token
  // type "Bearer" is an incorrect session, while one with missing fields is an unexpected format.
  const std::vector<Case> cases = {
      {ScriptedAnswer::json(401, {{"error", "2fa_required"}}), auth::SignInStep::code_required},
      {ScriptedAnswer::json(403, {{"error", "error_2fa_required"}}),
       auth::SignInStep::code_required},
      {ScriptedAnswer::json(401, {{"error", "2FA_REQUIRED"}}), common::fail(refused)},
      {ScriptedAnswer::json(401, {{"error", "error_error_2fa_required"}}), common::fail(refused)},
      {ScriptedAnswer::json(401, Value::array({"2fa_required"})), common::fail(refused)},
      {{.status = 500, .body = "2fa_required"}, common::fail(refused)},
      {ScriptedAnswer::json(200, {{"accessToken", "a"}, {"refreshToken", "r"}, {"tokenType", "Bearer"},
                                  {"accessTokenExpiresIn", 60}, {"refreshTokenExpiresIn", 60}}),
       common::fail("Tarvik вернул некорректную сессию")},
      {{.body = R"({"accessToken":"a"})"}, common::fail("Неожиданный формат ответа Tarvik")},
  };
  for (const Case& c : cases) {
    fake.script("POST", "/auth/jwt/login", c.answer);
    EXPECT_FALSE(sign_in("seller@example.ru", "correct horse", "1"));
    EXPECT_EQ(sign_in_answer(), c.expected) << c.answer.body;
  }
  // Checked after all rows, so it also covers the answer with status 200: a session that fails the
  // checks must not reach the store.
  EXPECT_FALSE(store.get(service, account));
}

TEST_F(SignInOut, NoAnswerAndKeychainFailuresHaveTheirTexts) {
  // The service accepts this login, but a session that cannot be saved still counts as a failed
  // sign-in, and the event names the store as the cause.
  store.fail_writes = true;
  EXPECT_FALSE(sign_in("seller@example.ru", "correct horse", ""));
  EXPECT_EQ(sign_in_answer(), common::Result<auth::SignInStep>(common::fail(
                                  "Не удалось сохранить вход в диспетчере учётных данных")));
  auto options = fake.client_options();
  // The hanging answer is given up after 300 ms, well inside the 20-second deadline. The limit
  // belongs to the client, so this half builds its own services instead of calling services().
  options.request_limit = std::chrono::milliseconds(300);
  fake.script("POST", "/auth/jwt/login", ScriptedAnswer{.hang = true});
  auth::SessionServices slow{*auth::client(options), store, dir.path(), [] { return now; }};
  EXPECT_FALSE(worker::sign_in(slow, "seller@example.ru", common::Secret::from("x"),
                               common::Secret::from(""), channel.notifier, deadline()));
  EXPECT_EQ(sign_in_answer(),
            common::Result<auth::SignInStep>(common::fail("Сервер входа Tarvik недоступен")));
}

TEST_F(SignInOut, SignOutTellsTheServiceAndDeletesTheItem) {
  put_session();
  sign_out();
  auto logged = fake.requests("POST", "/auth/jwt/logout");
  ASSERT_EQ(logged.size(), 1u);
  // The scheme word is "JWT", the same as the token type expected at sign-in.
  EXPECT_EQ(logged[0].header("authorization"), "JWT access-1");
  EXPECT_EQ(logged[0].body, R"({"refreshToken":"refresh-1"})");
  EXPECT_FALSE(store.get(service, account));
  EXPECT_TRUE(std::holds_alternative<auth::SignedOut>(reported.state));
  auto events = channel.receiver.take_all();
  // The order is part of the contract: the new session state comes first, then the result of the
  // command.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<desktop::event::Session>(events[0]).state,
            auth::SessionState(auth::SignedOut{}));
  EXPECT_TRUE(std::get<desktop::event::SignedOut>(events[1]).result);
}

TEST_F(SignInOut, SignOutWithoutASessionSendsNothing) {
  sign_out();
  // Without a stored token there is nothing to revoke, yet the sign-out succeeds and sends the
  // same two events, since the reported state still was a cabinet.
  EXPECT_TRUE(fake.requests().empty());
  auto events = channel.receiver.take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<desktop::event::Session>(events[0]));
  EXPECT_TRUE(std::get<desktop::event::SignedOut>(events[1]).result);
}

TEST_F(SignInOut, SignOutAcceptsAnExpiredSessionAndKeepsItOnOtherRefusals) {
  put_session();
  fake.script("POST", "/auth/jwt/logout", ScriptedAnswer::json(500, Value::object()));
  sign_out();
  // After a 500 the session may still be valid at the service, so the item and the reported state
  // stay and no Session event is sent. The user can then repeat the sign-out.
  EXPECT_TRUE(store.get(service, account));
  EXPECT_EQ(reported.state, worker::ReportedSession(worker::ReportedSession::InCabinet{42}).state);
  auto events = channel.receiver.take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<desktop::event::SignedOut>(events[0]).result,
            common::Status(common::fail("Tarvik не подтвердил выход. Повторите позже")));

  // This second attempt relies on the item kept by the first. An expired token means the session
  // is already over, so the 401 counts as success and the item is deleted.
  fake.script("POST", "/auth/jwt/logout", ScriptedAnswer::json(401, {{"error", "token_expired"}}));
  sign_out();
  EXPECT_FALSE(store.get(service, account));
  events = channel.receiver.take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::get<desktop::event::SignedOut>(events[1]).result);
}

TEST_F(SignInOut, SignOutReportsAKeychainThatCannotDelete) {
  put_session();
  // The service is told, but the deletion fails. The state must not become signed out while the
  // item is still stored, so only the failed result is sent.
  store.fail_removes = true;
  sign_out();
  auto events = channel.receiver.take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<desktop::event::SignedOut>(events[0]).result,
            common::Status(common::fail("Не удалось удалить учётные данные приложения")));
  EXPECT_FALSE(std::holds_alternative<auth::SignedOut>(reported.state));
}

TEST(LostPassword, OpensTheServicePageThroughTheOpener) {
  std::vector<std::string> opened;
  auto result = auth::open_lost_password_page([&opened](const std::string& url) -> common::Status {
    opened.push_back(url);
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(opened, std::vector<std::string>{auth::service_origin() + "/application/lostpass"});
  // The opener's own message, here "x", is replaced by a fixed text for the user.
  EXPECT_EQ(auth::open_lost_password_page(
                [](const std::string&) -> common::Status { return common::fail("x"); }),
            common::Status(common::fail("Не удалось открыть страницу восстановления пароля")));
}

}  // namespace
