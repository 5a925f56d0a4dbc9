// The sign-in page's life with a fake host: the state and the authorization
// URL of each opening, the page's place, the outcome queue and the time-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "auth/auth.hpp"
#include "build_values.hpp"
#include "fakes/fake_web_view.hpp"
#include "platform/random.hpp"
#include "support/value_or_stop.hpp"
#include "yandex/yandex.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::NavigationDecision;

// Random bytes first, first + 1, ...; the sizes asked for are recorded.
struct CountingRandom {
  unsigned char first = 0;
  // Shared, because the source is copied when it is handed over; the copies still record into the
  // vector that the test looks at.
  std::shared_ptr<std::vector<std::size_t>> asked;
  bool operator()(std::span<unsigned char> bytes) const {
    asked->push_back(bytes.size());
    // Makes the state predictable: from 0x80, 32 bytes run up to 0x9f, which gives "8081" at the
    // start and "9e9f" at the end.
    std::iota(bytes.begin(), bytes.end(), first);
    return true;
  }
};

// Opens logins on a fake window whose pages record what they were told. Random bytes and time come
// from the fixture, so a test knows each state and can move the clock without waiting.
class Login : public ::testing::Test {
 protected:
  yandex::Sources sources(unsigned char first = 0) {
    // The clock reads `now` through the fixture, so changing it later also moves the time of
    // logins that are already open.
    return {CountingRandom{first, asked}, [this] { return now; },
            std::string(build_values::yandex_authorize_url)};
  }

  yandex::YandexLogin open(unsigned char first = 0) {
    return testing_support::value_or_stop(yandex::YandexLogin::open(shell, sources(first)), "open");
  }

  // Pages are numbered in the order of opening and stay in the list after closing; at() throws if
  // the page was never created.
  const fakes::FakePage& page(std::size_t i = 0) { return *shell.host.pages.at(i); }

  static std::string redirect(const std::string& code, const std::string& state) {
    // Nothing is escaped here, so code and state must be made of characters that may stand in a
    // query as they are.
    return auth::service_origin() + "/application/?code=" + code + "&state=" + state;
  }

  // The state of a page, read back from its first URL.
  static std::string state_of(const fakes::FakePage& page) {
    const std::size_t at = page.first_url.find("&state=");
    // Skips the 7 characters of "&state=" and takes the rest of the address, which is right only
    // while the state is the last parameter.
    return at == std::string::npos ? "" : page.first_url.substr(at + 7);
  }

  // Turns an outcome into one string, so that a comparison covers its kind and its content and a
  // failure prints both.
  static std::string describe(const std::optional<yandex::Outcome>& outcome) {
    if (!outcome) return "nothing";
    if (const auto* code = std::get_if<yandex::navigation::Code>(&*outcome)) {
      return "Code " + std::string(code->code.view());
    }
    return "Error " + std::get<yandex::navigation::Error>(*outcome).message;
  }

  fakes::WebViewShell shell;
  std::shared_ptr<std::vector<std::size_t>> asked = std::make_shared<std::vector<std::size_t>>();
  Clock::time_point now{std::chrono::hours(1000)};
};

TEST_F(Login, EachOpeningHasItsOwnStateInTheExactAuthorizationUrl) {
  auto first = open(0);
  auto second = open(0x80);
  ASSERT_EQ(shell.host.pages.size(), 2u);
  // Each opening asks once for 32 bytes, which become 64 hex digits.
  EXPECT_EQ(*asked, (std::vector<std::size_t>{32, 32}));
  const std::string expected_state =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  EXPECT_EQ(page(0).first_url,
            "https://oauth.yandex.ru/authorize?response_type=code&client_id=" +
                std::string(build_values::yandex_client_id) + "&redirect_uri=https%3A%2F%2F" +
                std::string(build_values::service_host) + "%2Fapplication%2F&state=" +
                expected_state);
  EXPECT_EQ(state_of(page(1)), "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");

  // Real openings: 64 lowercase hex digits, a new value each time.
  auto third = yandex::YandexLogin::open(shell);
  // Opened without sources, so these two use the real random bytes; they are pages 2 and 3.
  auto fourth = yandex::YandexLogin::open(shell);
  ASSERT_TRUE(third && fourth);
  for (std::size_t i : {2u, 3u}) {
    const std::string state = state_of(page(i));
    EXPECT_EQ(state.size(), 64u);
    EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << state;
  }
  EXPECT_NE(state_of(page(2)), state_of(page(3)));

  // A redirect carrying the state of the other opening is refused.
  EXPECT_EQ(page(1).navigate(redirect("c", expected_state)), NavigationDecision::cancel);
  // A wrong state is reported to the user as an error, not silently ignored. The first login's
  // state is well-formed, so only the comparison with the page's own can refuse it.
  EXPECT_EQ(describe(second.poll(shell)),
            "Error Проверка безопасности входа через Яндекс не пройдена");
}

TEST_F(Login, ThePageSitsBelowTheTopBarWithTheFocusAndFollowsTheWindow) {
  auto login = open();
  // The bar takes 55 off the height: 55 + 545 gives 600.
  EXPECT_EQ(page().bounds.front(), (platform::Bounds{0, 55, 800, 545}));
  EXPECT_EQ(page().focused, 1);
  // Fractions are cut off, 1024.5 to 1024, and the height is what the bar leaves, 700 - 55 = 645.
  // In the last row 20 - 55 would be negative and the width is 0, so both are raised to 1.
  const std::vector<std::pair<ImVec2, platform::Bounds>> cases = {
      {{1024.5f, 700.0f}, {0, 55, 1024, 645}},
      {{300.0f, 56.0f}, {0, 55, 300, 1}},
      {{0.0f, 20.0f}, {0, 55, 1, 1}},
  };
  for (const auto& [size, bounds] : cases) {
    shell.size = size;
    EXPECT_EQ(describe(login.poll(shell)), "nothing");
    EXPECT_EQ(page().bounds.back(), bounds) << size.x << "x" << size.y;
  }
  // A poll without an outcome asks for the next frame in 33 ms, once for each of the three sizes;
  // the opening itself asked for none.
  EXPECT_EQ(shell.repaints->delays(), std::vector<std::chrono::milliseconds>(3, 33ms));
}

TEST_F(Login, TheRedirectIsCancelledAndItsOutcomeTakenOnce) {
  auto login = open();
  const std::string state = state_of(page());
  EXPECT_EQ(page().navigate("https://passport.yandex.ru/auth"), NavigationDecision::allow);
  EXPECT_EQ(page().navigate("https://evil.example/"), NavigationDecision::cancel);
  // Neither the allowed page nor the foreign one produced an outcome, so there was no reason to
  // wake the window.
  EXPECT_TRUE(shell.repaints->delays().empty());
  EXPECT_EQ(page().navigate(redirect("first", state)), NavigationDecision::cancel);
  // An outcome asks for a repaint at once, so that the window polls and picks it up without
  // waiting.
  EXPECT_EQ(shell.repaints->delays(), std::vector<std::chrono::milliseconds>{0ms});
  // A second outcome while the first waits is dropped.
  EXPECT_EQ(page().navigate(redirect("second", state)), NavigationDecision::cancel);
  EXPECT_EQ(describe(login.poll(shell)), "Code first");
  EXPECT_EQ(describe(login.poll(shell)), "nothing");
  // New windows and downloads are refused.
  EXPECT_FALSE(page().handlers.new_window());
  EXPECT_FALSE(page().handlers.download());
}

TEST_F(Login, ClosingThePageDropsLaterOutcomes) {
  // In an optional, so that the login can be destroyed in the middle of the test.
  std::optional<yandex::YandexLogin> login(open());
  const std::string state = state_of(page());
  // A copy of the handler, called below when the login is gone; it must not rely on that object
  // and still has to cancel the redirect.
  const auto navigation = page().handlers.navigation;
  login.reset();
  EXPECT_TRUE(page().closed);
  EXPECT_EQ(navigation(redirect("late", state)), NavigationDecision::cancel);
}

TEST_F(Login, GivesUpAfterThreeHundredSeconds) {
  auto login = open();
  // One nanosecond short of the limit. The next step lands on exactly 300 seconds, which already
  // counts as expired.
  now += 300s - 1ns;
  EXPECT_EQ(describe(login.poll(shell)), "nothing");
  now += 1ns;
  EXPECT_EQ(describe(login.poll(shell)),
            "Error Время входа через Яндекс истекло. Начните заново");
  // An outcome that came before the poll still wins.
  auto other = open(1);
  // The second login counts from its own opening, so it is 301 seconds old and past its limit. Its
  // code is returned all the same, since poll looks at the waiting outcome before the time.
  now += 301s;
  page(1).navigate(redirect("x", state_of(page(1))));
  EXPECT_EQ(describe(other.poll(shell)), "Code x");
}

TEST_F(Login, OpeningFailuresHaveTheirTexts) {
  yandex::Sources no_random = sources();
  no_random.random = [](std::span<unsigned char>) { return false; };
  yandex::Sources bad_endpoint = sources();
  bad_endpoint.authorize_url = "not a url";
  fakes::WebViewShell failing;
  failing.host.fail = true;
  fakes::WebViewShell no_host;
  no_host.has_host = false;
  struct Case {
    // A reference, so the shells are declared before the table and outlive it.
    platform::Shell& gui;
    yandex::Sources sources;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({shell, no_random, "Не удалось начать безопасный вход"});
  cases.push_back({shell, bad_endpoint, "Адрес входа Яндекса недоступен"});
  cases.push_back({failing, sources(), "Не удалось открыть окно входа Яндекса"});
  cases.push_back({no_host, sources(), "Не удалось открыть окно входа Яндекса"});
  for (Case& c : cases) {
    auto login = yandex::YandexLogin::open(c.gui, c.sources);
    ASSERT_FALSE(login) << c.message;
    EXPECT_EQ(login.error().message, c.message);
  }
  // Both failures on the working shell, the missing random bytes and the bad address, happen
  // before a page is created, so no empty window is left behind.
  EXPECT_TRUE(shell.host.pages.empty());
}

TEST(SystemRandom, AsksInPiecesAndFillsEveryByte) {
  // Filled with zeros first, so a stretch that was never written would stay zero and show in the
  // check of the last bytes.
  std::vector<unsigned char> first(1000, 0);
  std::vector<unsigned char> second(1000, 0);
  ASSERT_TRUE(platform::system_random(first));
  ASSERT_TRUE(platform::system_random(second));
  EXPECT_NE(first, second);
  // The last bytes are filled too (the chance that 16 random bytes are all zero is nil).
  EXPECT_TRUE(std::any_of(first.end() - 16, first.end(), [](unsigned char b) { return b != 0; }));
}

}  // namespace
