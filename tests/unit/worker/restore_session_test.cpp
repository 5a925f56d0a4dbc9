// The session restore against the fake service, with an in-memory keychain.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "auth/auth.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "messages/events.hpp"
#include "support/test_support.hpp"
#include "worker/worker.hpp"

namespace {

using common::json::Value;
using fakes::ScriptedAnswer;

// The clock is fixed and handed to the session services, so the limits below can be tested to the
// exact second.
constexpr std::int64_t now = 1'700'000'000;
const std::string service(config::secret_service);
const std::string account(auth::session_account);

// Keeps a session in the in-memory keychain and restores it through the fake service. The store,
// the reported session and the channel are members, so a second restore in the same test sees what
// the first one left behind; the tests on repeated reports rest on that.
class Restore : public ::testing::Test {
 protected:
  Restore() {
    settings.cabinet_id = 42;
    // By default the access token has an hour left and the refresh token a day, so a plain restore
    // needs no refresh.
    put_session("access-1", "refresh-1", now + 3600, now + 86400);
  }

  // Writes the keychain item directly as JSON, without going through the code under test. Both
  // times are absolute seconds on the same clock as now, not lifetimes.
  void put_session(const std::string& access, const std::string& refresh, std::int64_t access_until,
                   std::int64_t refresh_until) {
    store.put(service, account,
              Value{{"access", access}, {"refresh", refresh}, {"access_until", access_until},
                    {"refresh_until", refresh_until}}
                  .dump());
  }

  // The services are put together anew for each call, but they refer to the members, so state
  // carries over between calls. With reload set, the outcome is reported even if it has not
  // changed.
  common::Result<auth::Cabinet> restore(bool reload = false) {
    auth::SessionServices services{fake.client(), store, dir.path(), [] { return now; }};
    return worker::restore_session(services, reported, settings, channel.notifier, reload,
                                   common::Deadline::after(std::chrono::seconds(20)));
  }

  // Folds the outcome into one string, so that an unexpected success shows up as "(signed in)" in
  // a failed comparison instead of reading an error that is not there.
  std::string message(bool reload = false) {
    auto result = restore(reload);
    return result ? "(signed in)" : result.error().message;
  }

  // Takes the events out of the queue, so each call gives only those sent since the one before.
  std::vector<desktop::UiEvent> events() { return channel.receiver.take_all(); }

  int journal_lines() const {
    const auto path = dir / "diagnostics" / "42" / "exchange-0.log";
    // The file appears only with the first entry, so its absence counts as zero lines.
    if (!std::filesystem::exists(path)) return 0;
    std::istringstream lines(testing_support::read_file(path));
    int count = 0;
    // The comparison adds 1 or 0, so a line counts once and other journal entries are left out.
    for (std::string line; std::getline(lines, line);) count += line.find("session-restore-failed") != std::string::npos;
    return count;
  }

  fakes::TarvikService fake;
  fakes::MemorySecretStore store;
  testing_support::TempDir dir;
  worker::ReportedSession reported;
  config::Settings settings;
  int repaints = 0;
  // The callback changes repaints through this. Members are built in the order of declaration, so
  // the counter has to stay above the channel to be ready before it and to outlive it.
  desktop::UiChannel channel = desktop::ui_channel([this] { ++repaints; });
};

// Gives null when the event holds another type, so a test can check the kind and read the content
// in one step.
template <class T>
const T* as(const desktop::UiEvent& event) {
  return std::get_if<T>(&event);
}

// The pointer leads into the event itself, so the vector that holds the event must outlive it. It
// is null for an event that is not a Session.
const auth::SessionState* session_state(const desktop::UiEvent& event) {
  const auto* session = as<desktop::event::Session>(event);
  return session ? &session->state : nullptr;
}

TEST_F(Restore, RefreshesWhenTheAccessTokenEndsWithinTwoMinutes) {
  // Exactly 120 seconds left already counts as ending. Together with the next test, which leaves
  // 121, this pins the limit to the second.
  put_session("access-1", "refresh-1", now + 120, now + 86400);
  auto cabinet = restore();
  ASSERT_TRUE(cabinet) << cabinet.error().message;
  EXPECT_EQ(cabinet->access_token().view(), "access-2");
  EXPECT_EQ(cabinet->root(), auth::service_origin() + "/sb07/");
  EXPECT_EQ(cabinet->number(), 42u);
  auto refreshes = fake.requests("POST", "/auth/jwt/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refreshToken":"refresh-1"})");
  // The old access token is not sent along with the refresh; the refresh token in the body is the
  // only proof.
  EXPECT_FALSE(refreshes[0].header("authorization"));
  // The user check comes after the refresh and already uses the new token.
  EXPECT_EQ(fake.requests("GET", "/auth/user").at(0).header("authorization"), "JWT access-2");
  auto stored = auth::load_session(store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access.view(), "access-2");
  // The end was now + 120 before, so this shows that the new lifetime was added to the clock and
  // saved along with the token.
  EXPECT_EQ(stored->access_until, now + 3600);
}

TEST_F(Restore, KeepsTheStoredTokenWithMoreThanTwoMinutesLeft) {
  put_session("access-1", "refresh-1", now + 121, now + 86400);
  ASSERT_TRUE(restore());
  EXPECT_TRUE(fake.requests("POST", "/auth/jwt/refresh").empty());
  EXPECT_EQ(fake.requests("GET", "/auth/user").at(0).header("authorization"), "JWT access-1");
}

TEST_F(Restore, ExpiredRefreshTokenSignsOutWithoutAnyRequest) {
  // A refresh token that ends exactly now is already expired. Since the stored times alone settle
  // this, the service is not asked.
  put_session("access-1", "refresh-1", now - 10, now);
  EXPECT_EQ(message(), "Сессия истекла. Войдите в Tarvik заново");
  EXPECT_TRUE(fake.requests().empty());
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // This sign-out carries its reason for the window, unlike the one for an absent keychain item,
  // which has no text.
  EXPECT_EQ(*session_state(sent[0]),
            auth::SessionState(auth::SignedOut{"Сессия истекла. Войдите в Tarvik заново"}));
}

TEST(SessionRejection, SortsRefusalsFromPassingFailures) {
  struct Case {
    long status;
    std::optional<std::string_view> code;
    auth::Rejection expected;
  };
  using enum auth::Rejection;
  // Status 401 rejects the session whatever the code says. Otherwise a known code decides, even
  // with status 500, and no code means a passing failure. Codes must match exactly, including case
  // and ending, but a leading "error_" is ignored, also when it is repeated as in
  // "error_error_reload".
  const std::vector<Case> cases = {
      {401, std::nullopt, Rejected},        {401, "anything", Rejected},
      {403, "token_revoked", Rejected},     {403, "error_token_revoked", Rejected},
      {400, "error_error_reload", Rejected}, {403, "forbidden", Rejected},
      {403, "invalid_token_type", Rejected}, {403, "user_inactive", Rejected},
      {403, "Token_Revoked", Temporary},    {403, "token_revoked_", Temporary},
      {403, "other", Temporary},            {403, std::nullopt, Temporary},
      {500, "token_expired", Rejected},     {400, std::nullopt, Temporary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auth::session_rejection(c.status, c.code), c.expected)
        << c.status << " " << c.code.value_or("-");
  }
}

TEST_F(Restore, AnswersOfTheCheckGiveTheirOutcome) {
  const std::string rejected = "Tarvik отклонил сессию. Войдите заново";
  const std::string temporary = "Tarvik временно не подтвердил сохранённый вход";
  struct Case {
    const char* name;
    std::string method, path;
    ScriptedAnswer answer;
    std::string expected;
  };
  // A restore here makes two requests, the refresh and then the user check, and each case spoils
  // one of them. The cut-off body is padded with 4000 spaces so that cutting after 100 bytes loses
  // its end; whole, it would be valid JSON. The user without a cabinet also has an unusable host
  // name "x", so the message shows that the cabinet number is checked before the address.
  const std::vector<Case> cases = {
      {"user 401", "GET", "/auth/user", ScriptedAnswer::json(401, {{"error", "x"}}), rejected},
      {"refresh 403 revoked", "POST", "/auth/jwt/refresh",
       ScriptedAnswer::json(403, {{"error", "error_token_revoked"}}), rejected},
      {"refresh 403 other code", "POST", "/auth/jwt/refresh",
       ScriptedAnswer::json(403, {{"error", "busy"}}), temporary},
      {"refresh 400 not JSON", "POST", "/auth/jwt/refresh", {.status = 400, .body = "oops"}, temporary},
      {"refresh 500", "POST", "/auth/jwt/refresh", ScriptedAnswer::json(500, {{"error", "reload"}}),
       temporary},
      {"refresh wrong token type", "POST", "/auth/jwt/refresh",
       ScriptedAnswer::json(200, {{"accessToken", "a"}, {"refreshToken", "r"}, {"tokenType", "Bearer"},
                                  {"accessTokenExpiresIn", 60}, {"refreshTokenExpiresIn", 60}}),
       "Не удалось сохранить обновлённую сессию Tarvik"},
      {"user body unreadable", "GET", "/auth/user", {.body = R"({"userId": 1})"},
       "Не удалось прочитать ответ Tarvik при проверке входа"},
      {"user body cut off", "GET", "/auth/user", {.body = std::string(4000, ' ') + "{}", .cut_after = 100},
       "Не удалось прочитать ответ Tarvik при проверке входа"},
      {"user without cabinet", "GET", "/auth/user",
       ScriptedAnswer::json(200, {{"userId", 7}, {"client", {{"clientId", 0}, {"host", {{"name", "x"}}}}}}),
       "Tarvik не вернул кабинет пользователя"},
      {"user with a foreign address", "GET", "/auth/user",
       ScriptedAnswer::json(200, {{"userId", 7},
                                  {"client", {{"clientId", 42}, {"host", {{"name", "https://evil.example/"}}}}}}),
       "Tarvik вернул недопустимый адрес кабинета"},
  };
  put_session("access-1", "refresh-1", now + 60, now + 86400);  // every restore refreshes
  for (const Case& c : cases) {
    fake.script(c.method, c.path, c.answer);
    // A case whose refresh succeeds leaves new tokens behind, both in the fake account and in the
    // keychain. Both are put back, so that each case starts from the same pair and does not depend
    // on the one before.
    fake.account.refresh_token = "refresh-1";
    put_session("access-1", "refresh-1", now + 60, now + 86400);
    EXPECT_EQ(message(), c.expected) << c.name;
    // The next case may spoil the other request, and this one must then get its ordinary answer
    // again.
    fake.clear_script(c.method, c.path);
  }
  // A refused session stays in the keychain.
  EXPECT_TRUE(store.get(service, account));
}

TEST_F(Restore, NoAnswerFromTheServiceIsAPassingFailure) {
  fake.script("GET", "/auth/user", ScriptedAnswer{.hang = true});
  auto options = fake.client_options();
  // Much shorter than the 20 second deadline of the restore, so it is the limit of the single
  // request that ends the wait, and the test stays quick.
  options.request_limit = std::chrono::milliseconds(300);
  auth::SessionServices services{*auth::client(options), store, dir.path(), [] { return now; }};
  auto result = worker::restore_session(services, reported, settings, channel.notifier, false,
                                        common::Deadline::after(std::chrono::seconds(20)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось связаться с Tarvik для проверки входа");
}

TEST(CabinetRoot, AcceptsOnlyTheServiceOriginWithARootPath) {
  const std::string host = auth::service_origin().substr(8);
  const std::string refused = "Tarvik вернул недопустимый адрес кабинета";
  // An accepted address comes back with https and one closing slash, even if it was given with
  // http or without the slash. The path may be empty or of the form /sb07; sb00, a single digit
  // and capitals are refused. An explicit port is refused even when it is the default one.
  // Addresses are judged as written: "%73b07" would decode to sb07 and "/sb07/./" would shorten to
  // it, yet both are refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://" + host + "/sb07", "https://" + host + "/sb07/"},
      {"https://" + host + "/sb07/", "https://" + host + "/sb07/"},
      {"https://" + host + "/", "https://" + host + "/"},
      {"https://" + host, "https://" + host + "/"},
      {"https://" + host + "/sb00", refused},
      {"https://" + host + "/sb7", refused},
      {"https://" + host + "/SB07", refused},
      {"https://" + host + "/sb07/api", refused},
      {"https://" + host + "/sb07//", refused},
      {"https://other.example/sb07", refused},
      {"https://" + host + ":443/", refused},
      {"http://" + host + ":80/sb07", refused},
      {"https://" + host + ":8443/", refused},
      {"https://" + host + "/?a=1", refused},
      {"https://" + host + "/#top", refused},
      {"https://user@" + host + "/", refused},
      {"https://" + host + "/sb07/./", refused},
      {"https://" + host + "/%73b07", refused},
      {"https://" + host + "\\sb07", refused},
      {"ftp://" + host + "/", refused},
      {host + "/sb07", refused},
      {"", refused},
  };
  for (const auto& [text, expected] : cases) {
    auto root = auth::cabinet_root(text);
    // Root or error text goes into one string, so a single table covers accepted and refused
    // addresses, and a wrong acceptance shows the root it gave.
    EXPECT_EQ(root ? *root : root.error().message, expected) << text;
  }
}

TEST_F(Restore, SameFailureIsReportedOnceUnlessReloaded) {
  fake.script("GET", "/auth/user", ScriptedAnswer::json(503, Value::object()));
  const std::string temporary = "Tarvik временно не подтвердил сохранённый вход";
  EXPECT_EQ(message(), temporary);
  // The caller gets the error every time; only the event and the journal line are held back when
  // nothing has changed.
  EXPECT_EQ(message(), temporary);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*session_state(sent[0]), auth::SessionState(auth::Failed{temporary}));
  EXPECT_EQ(journal_lines(), 1);

  EXPECT_EQ(message(true), temporary);  // "Повторить"
  EXPECT_EQ(events().size(), 1u);
  // A reload repeats the event, so the window gets an answer to its button, but the journal does
  // not get the same failure twice.
  EXPECT_EQ(journal_lines(), 1);
  EXPECT_GE(repaints, 2);

  // Another failure text is a change.
  fake.script("GET", "/auth/user", ScriptedAnswer::json(401, Value::object()));
  EXPECT_EQ(message(), "Tarvik отклонил сессию. Войдите заново");
  EXPECT_EQ(events().size(), 1u);
  // The new text adds one line to the one written for the 503.
  EXPECT_EQ(journal_lines(), 2);
}

TEST_F(Restore, MissingItemSignsOutQuietlyOnce) {
  ASSERT_TRUE(auth::clear(store, "jwt-session"));
  EXPECT_EQ(message(), "Войдите в кабинет Tarvik");
  EXPECT_EQ(message(), "Войдите в кабинет Tarvik");
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // The caller's message asks to sign in, but the state sent to the window has no text: never
  // having signed in is not a failure, which is also why the journal stays empty.
  EXPECT_EQ(*session_state(sent[0]), auth::SessionState(auth::SignedOut{}));
  EXPECT_EQ(journal_lines(), 0);
  EXPECT_TRUE(fake.requests().empty());

  // A keychain that cannot be read must not pass for an empty one. It gives a state of its own, so
  // it is reported anew, and it does go into the journal.
  store.unreachable = true;
  EXPECT_EQ(message(), "Не удалось прочитать сохранённый вход из хранилища учётных данных");
  sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*session_state(sent[0]), auth::SessionState(auth::KeychainUnreadable{}));
  EXPECT_EQ(journal_lines(), 1);
}

TEST_F(Restore, SignedInSendsSettingsHistoryAndCabinetDataThenOnlyOnReload) {
  // A value set by the test, so that the comparison of settings below can tell the worker's own
  // settings from default ones.
  settings.sql_db = "Shop";
  ASSERT_TRUE(restore());
  auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  const auto* state = session_state(sent[0]);
  ASSERT_TRUE(state);
  const auto* signed_in = std::get_if<auth::SignedIn>(state);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->settings, settings);
  EXPECT_TRUE(as<desktop::event::History>(sent[1]));
  const auto* data = as<desktop::event::CabinetData>(sent[2]);
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->destinations) << data->destinations.error().message;
  EXPECT_EQ(data->destinations->warehouses.at(0).name, "Склад на Ленина");

  ASSERT_TRUE(restore());
  // Nothing has changed since the first restore, so a successful one is as quiet as a repeated
  // failure.
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(restore(true));  // "Обновить список организаций и складов"
  sent = events();
  // For a session already reported as signed in, a reload brings only the cabinet data; the
  // settings and the history are not sent again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(as<desktop::event::CabinetData>(sent[0]));
}

TEST_F(Restore, AnotherCabinetGetsDefaultSettingsAndNoHistory) {
  // The settings belong to cabinet 99, while the service signs the user in to 42. The window must
  // get default settings with the number 42, and sql_db from the other cabinet must not leak into
  // them.
  settings.cabinet_id = 99;
  settings.sql_db = "Shop";
  ASSERT_TRUE(restore());
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  config::Settings expected;
  expected.cabinet_id = 42;
  EXPECT_EQ(*session_state(sent[0]), auth::SessionState(auth::SignedIn{expected}));
  EXPECT_TRUE(as<desktop::event::CabinetData>(sent[1]));
}

TEST_F(Restore, CabinetDataFailureTravelsInItsEventOnly) {
  fake.script("GET", "/sb07/api/knowledge/getApplicationData", ScriptedAnswer::json(500, Value::object()));
  // The session itself is confirmed, so the restore succeeds although the cabinet data could not
  // be read. The error is carried inside the third event, and the window still gets the session
  // and the history.
  ASSERT_TRUE(restore());
  auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  const auto* data = as<desktop::event::CabinetData>(sent[2]);
  ASSERT_TRUE(data);
  ASSERT_FALSE(data->destinations);
  EXPECT_EQ(data->destinations.error().message, "API Tarvik: HTTP 500");
}

TEST(UiNotifier, DropsEventsAfterTheWindowIsGoneAndStillAsksForRepaint) {
  int repaints = 0;
  auto channel = desktop::ui_channel([&repaints] { ++repaints; });
  channel.notifier.send(desktop::event::Session{auth::SignedOut{}});
  EXPECT_EQ(channel.receiver.take_all().size(), 1u);
  { auto gone = std::move(channel.receiver); }
  // The block above moved the receiver out and destroyed it at its closing brace, so this event
  // has no reader left. Sending must still work, and the repaint is still asked for, which makes
  // two.
  channel.notifier.send(desktop::event::Session{auth::SignedOut{}});
  EXPECT_EQ(repaints, 2);
}

}  // namespace
