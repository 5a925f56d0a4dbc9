// The Yandex page as the window runs it: polled on every pass, closed on its
// outcome, on a session event and on a close to the tray; its code goes to
// the worker and its error becomes the notice.

#include <string>

#include "app_fixture.hpp"
#include "auth/auth.hpp"
#include "support/value_or_stop.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

class YandexPageTest : public AppTest {
 protected:
  void SetUp() override {
    make();
    app_->apply(event::Session{auth::SignedOut{}});
  }

  // Opens the page as "Войти через Яндекс" does and returns it.
  const fakes::FakePage& open_page() {
    app_->screen<SignInScreen>().yandex_window.emplace(
        testing_support::value_or_stop(yandex::YandexLogin::open(shell_, yandex_), "open"));
    return *shell_.pages.pages.back();
  }

  // The state the page was opened with, read from its authorization URL.
  static std::string state_of(const fakes::FakePage& page) {
    const auto at = page.first_url.find("&state=");
    return at == std::string::npos ? std::string() : page.first_url.substr(at + 7);
  }

  static std::string redirect(std::string_view query) {
    return auth::service_origin() + "/application/?" + std::string(query);
  }
};

TEST_F(YandexPageTest, ACodeClosesThePageAndGoesToTheWorker) {
  const auto& page = open_page();
  pass();
  ASSERT_TRUE(app_->screen<SignInScreen>().yandex_window);  // nothing yet: the page stays
  EXPECT_EQ(queued(), 0u);

  EXPECT_EQ(page.navigate(redirect("code=code-42&state=" + state_of(page))),
            platform::NavigationDecision::cancel);
  EXPECT_FALSE(page.closed);  // the navigation handler only queues
  pass();
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_TRUE(page.closed);
  EXPECT_TRUE(app_->screen<SignInScreen>().busy);
  auto command = take_command();
  ASSERT_TRUE(command);
  const auto* sign_in = std::get_if<worker::command::YandexSignIn>(&*command);
  ASSERT_NE(sign_in, nullptr);
  const auto* code = std::get_if<worker::command::YandexCode>(&sign_in->step);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code.view(), "code-42");
  // The top bar gave way to the waiting screen of the restore that follows.
  EXPECT_FALSE(drawn("Вход через Яндекс"));
}

TEST_F(YandexPageTest, AnErrorOrTheTimeOutClosesThePageWithItsNotice) {
  struct Row {
    const char* name;
    std::string query;  // a navigation to the redirect page; empty: none
    std::chrono::seconds waited;
    const char* notice;
  };
  const Row rows[] = {
      {"wrong state", "code=code-42&state=" + std::string(64, '0'), std::chrono::seconds(0),
       "Проверка безопасности входа через Яндекс не пройдена"},
      {"refused", "error=access_denied&state=STATE", std::chrono::seconds(0),
       "Яндекс не подтвердил вход"},
      {"time-out", "", std::chrono::seconds(300), "Время входа через Яндекс истекло. Начните заново"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto& page = open_page();
    if (!row.query.empty()) {
      std::string query = row.query;
      if (auto at = query.find("STATE"); at != std::string::npos) {
        query.replace(at, 5, state_of(page));
      }
      page.navigate(redirect(query));
    } else {
      now_ += row.waited - std::chrono::seconds(1);
      pass();
      ASSERT_TRUE(app_->screen<SignInScreen>().yandex_window) << "a second before the time-out";
      now_ += std::chrono::seconds(1);
    }
    pass();
    EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
    EXPECT_TRUE(page.closed);
    EXPECT_EQ(app_->notice, row.notice);
    EXPECT_FALSE(app_->screen<SignInScreen>().busy);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(drawn("Авторизация"));
  }
}

TEST_F(YandexPageTest, AClosedWindowAndASessionEventCloseThePage) {
  const auto& hidden = open_page();
  shell_.close_request = true;
  pass();
  EXPECT_TRUE(hidden.closed);
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_EQ(shell_.commands, (std::vector<platform::WindowCommand>{
                                 platform::WindowCommand::cancel_close,
                                 platform::WindowCommand::not_visible}));

  const auto& replaced = open_page();
  app_->apply(event::Session{auth::SignedOut{}});
  EXPECT_TRUE(replaced.closed);
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
}

}  // namespace
