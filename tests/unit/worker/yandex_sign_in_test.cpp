// The worker's Yandex ID sign-in command end to end against the fake
// service: one YandexSignIn event per step, and after a completed sign-in the
// same session cycle as after a password sign-in.

#include <algorithm>

#include "running_worker.hpp"

namespace {

using namespace worker_tests;
using namespace std::chrono_literals;

// Sends commands to a running worker and checks the order of the events that come back.
// collect_until gathers them into seen until the awaited kind arrives, so seen is the history of
// the whole test and its kinds can be compared as one list. The first test goes from a challenge
// to a completed sign-in and the first published links; the second shows that a refusal starts
// nothing. Both wait for the first Session event before sending a command, so the report made at
// startup has a fixed place in that history.
const std::string path = "/auth/jwt/login/yandex";
const std::string challenge = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";

class YandexCommand : public WorkerFixture {
 protected:
  // The base constructor has already stored a session. It is removed here, before a worker exists,
  // so that the worker starts signed out.
  YandexCommand() { std::ignore = store.remove(config::secret_service, auth::session_account); }

  // Takes the tokens from the fake's own account, because the cycle after the sign-in goes on to
  // use the session made from them.
  Value tokens() const {
    return {{"accessToken", fake.account.access_token},
            {"refreshToken", fake.account.refresh_token},
            {"tokenType", "JWT"},
            {"accessTokenExpiresIn", 3600},
            {"refreshTokenExpiresIn", 86400}};
  }

  std::vector<desktop::UiEvent> seen;
};

TEST_F(YandexCommand, ChallengeThenCodeSignsInAndRunsTheSessionCycle) {
  // Two answers are queued for the same path: the first request gets the challenge, the second the
  // tokens.
  fake.script("POST", path,
              {ScriptedAnswer::json(401, {{"error", "error_2fa_required"},
                                          {"params", {{"loginChallenge", challenge}}}}),
               ScriptedAnswer::json(200, tokens())});
  worker::Timing timing;
  // Short enough that the 400 ms pause below spans two periods; a tick running while signed out
  // would show up in it.
  timing.period = 200ms;
  RunningWorker worker(services(timing), connected_settings(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::Session>(channel.receiver, seen));

  ASSERT_TRUE(worker.send(worker::command::YandexSignIn{
      worker::command::YandexCode{common::Secret::from("code-from-yandex")}}));
  ASSERT_TRUE(collect_until<desktop::event::YandexSignIn>(channel.receiver, seen));
  {
    // The reference points into seen, and the block ends its life before more events are appended,
    // which may move the elements.
    const auto& step = all_of<desktop::event::YandexSignIn>(seen).back()->step;
    ASSERT_TRUE(step && step->has_value());
    // Two dereferences, one for the result and one for the optional; the pointer is null if the
    // step is not a challenge.
    const auto* asked = std::get_if<auth::YandexChallenge>(&**step);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->challenge.view(), challenge);
  }
  // Still signed out: no cycle follows a challenge, and no tick runs.
  std::this_thread::sleep_for(400ms);
  for (auto& e : events()) seen.push_back(std::move(e));
  EXPECT_EQ(all_of<desktop::event::Session>(seen).size(), 1u);
  EXPECT_TRUE(fake.requests("GET", "/auth/user").empty());

  ASSERT_TRUE(worker.send(worker::command::YandexSignIn{worker::command::YandexChallengeCode{
      common::Secret::from(challenge), common::Secret::from("123456")}}));
  ASSERT_TRUE(collect_until<desktop::event::LinksPublished>(channel.receiver, seen));
  // The worker is stopped before the requests are counted, so its ticks cannot add to the log
  // during the checks.
  ASSERT_TRUE(worker.close_and_wait());

  const auto bodies = fake.requests("POST", path);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].body, R"({"code":"code-from-yandex"})");
  EXPECT_EQ(bodies[1].body, R"({"loginChallenge":")" + challenge + R"(","totp":"123456"})");
  // Ticks go on after the sign-in; the events up to its first publication count.
  auto all = kinds(seen);
  const auto published = std::find(all.begin(), all.end(), kind<desktop::event::LinksPublished>);
  // The + 1 keeps the publication itself. If there is none, the list stays whole, since erasing
  // from beyond end() would be undefined, and the comparison below fails.
  if (published != all.end()) all.erase(published + 1, all.end());
  EXPECT_EQ(all, (std::vector<std::size_t>{
                     kind<desktop::event::Session>, kind<desktop::event::YandexSignIn>,
                     kind<desktop::event::YandexSignIn>, kind<desktop::event::Session>,
                     kind<desktop::event::History>, kind<desktop::event::CabinetData>,
                     kind<desktop::event::LinksPublished>}));
  // Success with an empty optional means signed in; the challenge earlier was a success with a
  // value.
  EXPECT_TRUE(all_of<desktop::event::YandexSignIn>(seen).back()->step &&
              !all_of<desktop::event::YandexSignIn>(seen).back()->step->has_value());
  EXPECT_TRUE(std::holds_alternative<auth::SignedIn>(
      all_of<desktop::event::Session>(seen).back()->state));
  EXPECT_TRUE(store.get(config::secret_service, auth::session_account));
}

TEST_F(YandexCommand, ARefusalAnswersOnceAndRunsNoCycle) {
  fake.script("POST", path, ScriptedAnswer::json(403, {{"error", "device_blocked"}}));
  RunningWorker worker(services(), connected_settings(), channel.notifier);
  ASSERT_TRUE(collect_until<desktop::event::Session>(channel.receiver, seen));
  ASSERT_TRUE(worker.send(worker::command::YandexSignIn{
      worker::command::YandexCode{common::Secret::from("code")}}));
  // Serves as a marker instead of a pause: the exchange is sent after the sign-in, so once
  // ExchangeFinished arrives, the refusal has been dealt with and its events are in seen.
  ASSERT_TRUE(worker.send(worker::command::RunExchange{}));
  ASSERT_TRUE(collect_until<desktop::event::ExchangeFinished>(channel.receiver, seen));
  ASSERT_TRUE(worker.close_and_wait());
  const auto answers = all_of<desktop::event::YandexSignIn>(seen);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0]->step);
  EXPECT_EQ(answers[0]->step.error().message, "Вход временно заблокирован Tarvik. Повторите позже");
  // The exact list proves that nothing came between the refusal and the marker: no second Session
  // event, no History and no CabinetData.
  EXPECT_EQ(kinds(seen), (std::vector<std::size_t>{kind<desktop::event::Session>,
                                                   kind<desktop::event::YandexSignIn>,
                                                   kind<desktop::event::ExchangeFinished>}));
}

}  // namespace
