// Yandex ID sign-in against the fake service: the two request bodies, the
// stored session, and what each refusing answer asks for.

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

// Tests the Yandex sign-in at two levels: worker::sign_in_yandex with scripted answers, and
// auth::yandex_login_error alone on JSON values. The describe overloads turn every outcome into
// one string, so a table row needs only an input and the expected text. In the worker tests an
// answer is scripted, a grant is sent, and answer() drains the single event before the next call.
// The store is checked at the end of a table, once for a saved session and once for none.
constexpr std::int64_t now = 1'700'000'000;
const std::string path = "/auth/jwt/login/yandex";
// Exactly 43 characters, 26 + 10 + 2 + 5, including the underscore and the hyphen, which are both
// accepted. The tests cut or extend this value to get challenges that must be rejected.
const std::string challenge_43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";
const std::string refused = "Вход через Яндекс не выполнен. Начните вход заново";
const std::string no_challenge = "Tarvik не вернул данные для подтверждения входа";

Value tokens() {
  return {{"accessToken", "access-1"}, {"refreshToken", "refresh-1"}, {"tokenType", "JWT"},
          {"accessTokenExpiresIn", 3600}, {"refreshTokenExpiresIn", 86400}};
}

// The challenge is a JSON value rather than a string, so a test can also pass one of the wrong
// type, such as the number 43.
Value two_factor(const std::string& error, const Value& challenge) {
  return {{"error", error}, {"params", {{"loginChallenge", challenge}}}};
}

// The step as text, for comparison: "signed in", "Challenge …", "WrongCode" or the message.
std::string describe(const auth::YandexStep& step) {
  // Whatever is not a challenge is described as "WrongCode", so a further alternative in
  // YandexStep would need its own branch here.
  if (const auto* c = std::get_if<auth::YandexChallenge>(&step)) {
    return "Challenge " + std::string(c->challenge.view());
  }
  return "WrongCode";
}

// There are three outcomes in two layers: an error carries a message, an empty optional means the
// sign-in is complete, and a filled one names the step still to do.
std::string describe(const common::Result<std::optional<auth::YandexStep>>& step) {
  if (!step) return step.error().message;
  return step->has_value() ? describe(**step) : "signed in";
}

// No optional here: yandex_login_error reads error answers only, so a completed sign-in is not
// among its results.
std::string describe(const common::Result<auth::YandexStep>& step) {
  return step ? describe(*step) : step.error().message;
}

class YandexSignIn : public ::testing::Test {
 protected:
  auth::SessionServices services() { return {fake.client(), store, dir.path(), [] { return now; }}; }

  bool sign_in(auth::YandexGrant grant) {
    return worker::sign_in_yandex(services(), std::move(grant), channel.notifier,
                                common::Deadline::after(std::chrono::seconds(20)));
  }

  // The one YandexSignIn event sent, described.
  std::string answer() {
    auto events = channel.receiver.take_all();
    EXPECT_EQ(events.size(), 1u);
    if (events.size() != 1) return "(no single event)";
    return describe(std::get<desktop::event::YandexSignIn>(events[0]).step);
  }

  static auth::YandexGrant code(std::string_view text) {
    return auth::YandexCode{common::Secret::from(text)};
  }
  static auth::YandexGrant challenge(std::string_view challenge, std::string_view totp) {
    return auth::YandexChallengeCode{common::Secret::from(challenge), common::Secret::from(totp)};
  }

  fakes::TarvikService fake;
  fakes::MemorySecretStore store;
  testing_support::TempDir dir;
  desktop::UiChannel channel = desktop::ui_channel({});
};

TEST_F(YandexSignIn, SendsBothBodiesByteForByte) {
  fake.script("POST", path, ScriptedAnswer::json(200, tokens()));
  // Each row holds a function that makes the grant, because sign_in takes the grant by value and
  // moves it on. The third row shows that the one-time code goes out as typed, with outer and
  // inner spaces, unlike the code of the password sign-in, which is trimmed. Its expected body is
  // joined from two raw strings around the challenge.
  const std::vector<std::pair<std::function<auth::YandexGrant()>, std::string>> cases = {
      {[] { return code("abc-123"); }, R"({"code":"abc-123"})"},
      {[] { return code(R"(a"b\c)"); }, R"({"code":"a\"b\\c"})"},
      {[] { return challenge(challenge_43, " 123 456 "); },
       R"({"loginChallenge":")" + challenge_43 + R"(","totp":" 123 456 "})"},
  };
  for (const auto& [grant, body] : cases) {
    EXPECT_TRUE(sign_in(grant()));
    EXPECT_EQ(answer(), "signed in");
    const auto logged = fake.requests("POST", path);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().body, body);
    EXPECT_EQ(logged.back().header("content-type"), "application/json");
    // The sign-in request must carry no authorization header, also in the second and third rows,
    // when a session from the row before is already stored.
    EXPECT_FALSE(logged.back().header("authorization"));
  }
  auto session = auth::load_session(store);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access.view(), "access-1");
  EXPECT_EQ(session->access_until, now + 3600);
}

TEST_F(YandexSignIn, RefusingAnswersGiveTheStepOrTheMessage) {
  struct Case {
    ScriptedAnswer answer;
    std::string expected;
  };
  // The error word decides, not the status: "device_blocked" is recognised under 500 as well. The
  // second row drops one character of the challenge, and with 42 left it is refused. An HTML page
  // and an empty body both end in the general refusal instead of a parsing error.
  const std::vector<Case> cases = {
      {ScriptedAnswer::json(401, two_factor("error_2fa_required", challenge_43)),
       "Challenge " + challenge_43},
      {ScriptedAnswer::json(401, two_factor("2fa_required", challenge_43.substr(1))), no_challenge},
      {ScriptedAnswer::json(403, {{"error", "error_wrong_2fa_required"}}), "WrongCode"},
      {ScriptedAnswer::json(500, {{"error", "device_blocked"}}),
       "Вход временно заблокирован Tarvik. Повторите позже"},
      {{.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"}, refused},
      {{.status = 401}, refused},
      {ScriptedAnswer::json(200, {{"accessToken", "a"}}), "Неожиданный формат ответа Tarvik"},
      {ScriptedAnswer::json(200, [] {
         // Changes one field of an otherwise valid answer, which shows that the token type is
         // compared with regard to case: "JWT" passes and "jwt" does not.
         Value t = tokens();
         t["tokenType"] = "jwt";
         return t;
       }()),
       "Tarvik вернул некорректную сессию"},
  };
  for (const Case& c : cases) {
    fake.script("POST", path, c.answer);
    EXPECT_FALSE(sign_in(code("c")));
    EXPECT_EQ(answer(), c.expected) << c.answer.body;
  }
  // No row may leave a session behind, including the two with status 200.
  EXPECT_FALSE(store.get(config::secret_service, auth::session_account));
}

TEST_F(YandexSignIn, NoAnswerAndKeychainFailuresHaveTheirTexts) {
  fake.script("POST", path, ScriptedAnswer::json(200, tokens()));
  // The tokens are valid, so the failure can only come from saving them. The switch stays on for
  // the second half, where no answer arrives and nothing is left to save.
  store.fail_writes = true;
  EXPECT_FALSE(sign_in(code("c")));
  EXPECT_EQ(answer(), "Не удалось сохранить вход в диспетчере учётных данных");

  auto options = fake.client_options();
  // Ends the wait for the hanging answer after 300 ms. The second half sends a challenge grant, so
  // both kinds of grant pass through a failure.
  options.request_limit = std::chrono::milliseconds(300);
  fake.script("POST", path, ScriptedAnswer{.hang = true});
  auth::SessionServices slow{*auth::client(options), store, dir.path(), [] { return now; }};
  EXPECT_FALSE(worker::sign_in_yandex(slow, challenge(challenge_43, "1"), channel.notifier,
                                      common::Deadline::after(std::chrono::seconds(20))));
  EXPECT_EQ(answer(), "Сервер входа Tarvik недоступен");
}

TEST(YandexLoginError, NamesTheStepOrTheMessageOfEachAnswer) {
  const std::string not_verified =
      "Подтвердите устройство по письму Tarvik и снова нажмите «Войти через Яндекс»";
  const std::vector<std::pair<Value, std::string>> cases = {
      {two_factor("2fa_required", challenge_43), "Challenge " + challenge_43},
      {two_factor("error_error_2fa_required", challenge_43), "Challenge " + challenge_43},
      {two_factor("2fa_required", challenge_43.substr(0, 42)), no_challenge},
      {two_factor("2fa_required", challenge_43 + "x"), no_challenge},
      {two_factor("2fa_required", challenge_43.substr(0, 42) + "."), no_challenge},
      {two_factor("2fa_required", challenge_43.substr(0, 41) + "\u0436"), no_challenge},
      {two_factor("2fa_required", 43), no_challenge},
      {{{"error", "2fa_required"}, {"loginChallenge", challenge_43}}, no_challenge},
      {{{"error", "2fa_required"}, {"params", Value::array({challenge_43})}}, no_challenge},
      {{{"error", "wrong_2fa_required"}}, "WrongCode"},
      {{{"error", "error_wrong_2fa_required"}}, "WrongCode"},
      {{{"error", "device_blocked"}}, "Вход временно заблокирован Tarvik. Повторите позже"},
      {{{"error", "error_device_not_verified"}}, not_verified},
      {{{"error", "2FA_REQUIRED"}}, refused},
      {{{"error", "xerror_2fa_required"}}, refused},
      {{{"error", "invalid_code"}}, refused},
      {{{"error", 401}}, refused},
      {{{"message", "2fa_required"}}, refused},
      {Value::array({"2fa_required"}), refused},
      {Value(), refused},
  };
  for (const auto& [value, expected] : cases) {
    // The JSON is printed on failure, since the rows have no names and several share the same
    // expected text.
    EXPECT_EQ(describe(auth::yandex_login_error(value)), expected) << value.dump();
  }
}

}  // namespace
