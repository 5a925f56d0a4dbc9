// Signing in from the window of the test build: real key events from
// xdotool, the fake Tarvik service on 127.0.0.1, and gnome-keyring on the
// test's own session bus. The Yandex page is a real WebKit page that reaches
// the fake service, under the Yandex hosts' names, through a proxy of the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>

#include "e2e/xdotool.hpp"
#include "e2e/core_copies.hpp"
#include "e2e/private_display.hpp"
#include "e2e/program.hpp"
#include "e2e/screen.hpp"
#include "e2e/session_bus.hpp"
#include "build_values.hpp"
#include "fakes/tarvik_service.hpp"
#include "fakes/tcp_tap.hpp"
#include "support/environment.hpp"
#include "support/test_support.hpp"
// Xlib's macros (Status among them) come after every header of the program.
#include "e2e/x11_window.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::fmt;
using e2e::xdotool;

class SignInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
    display_.emplace(env_);
    x11_.emplace();
    ASSERT_TRUE(x11_->connected());
    home_ = root_.path() / "home";
    std::filesystem::create_directories(e2e::data_dir(home_));
    std::filesystem::create_directories(root_.path() / "runtime");
    ASSERT_FALSE(bus_.address().empty());
    env_.set("XDG_RUNTIME_DIR", (root_.path() / "runtime").string());
    // An unlocked keyring of its own on the test's bus, in a home of its own.
    e2e::shell_output("printf test | HOME=" + (root_.path() / "keyring").string() +
                      " gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
    service_.account.login = "Продавец.seller";
    service_.account.password = "Пароль Zq9";
    // The account asks for a one-time code: none yet, or "123456".
    service_.add_handler([](const fakes::LoggedRequest& request) {
      std::optional<fakes::ScriptedAnswer> answer;
      if (request.method != "POST" || request.path != "/auth/jwt/login") return answer;
      const auto body = common::json::parse_strict(request.body);
      if (!body || !body->is_object() || !body->contains("code")) return answer;
      const auto& code = (*body)["code"];
      if (code.is_null()) {
        answer = fakes::ScriptedAnswer::json(401, {{"error", "2fa_required"}});
      } else if (code != "123456") {
        answer = fakes::ScriptedAnswer::json(401, {{"error", "invalid_code"}});
      }
      return answer;
    });
    service_.ca().write_cert(root_.path() / "ca.pem");
    env_.set("TARVIK_TEST_SERVICE", "127.0.0.1:" + std::to_string(service_.port()));
    env_.set("TARVIK_TEST_ROOT_CA", (root_.path() / "ca.pem").string());
    env_.set("TARVIK_TEST_WIDGETS", widgets_file().string());
  }

  std::filesystem::path widgets_file() const { return root_.path() / "widgets.txt"; }

  // Whether the last drawn pass drew a widget with the text (and it was enabled).
  bool drawn(const std::string& text) const {
    return e2e::find_widget(e2e::read_widgets(widgets_file()), text).has_value();
  }
  bool enabled(const std::string& text) const {
    const auto widget = e2e::find_widget(e2e::read_widgets(widgets_file()), text);
    return widget && widget->enabled;
  }

  bool shows(const std::vector<std::string>& texts, std::chrono::milliseconds limit) {
    return e2e::eventually(
        [&] {
          const auto widgets = e2e::read_widgets(widgets_file());
          return std::ranges::all_of(
              texts, [&](const auto& text) { return e2e::find_widget(widgets, text).has_value(); });
        },
        limit);
  }

  // Waits for the sign-in form, then for the program's window to be viewable.
  void await_sign_in_form(const e2e::Program& program, std::optional<e2e::WindowInfo>& window) {
    ASSERT_TRUE(shows({"Авторизация", "Войти через Яндекс"}, 5s))
        << testing_support::read_file(widgets_file());
    ASSERT_TRUE(e2e::eventually(
        [&] { return (window = x11_->window_of(program.pid())).has_value() && window->viewable; },
        5s));
  }

  // A click in the middle of a drawn widget, with the window focused. The
  // button is held for a while: the window sees the pointer once per pass.
  void click(unsigned long window, const std::string& text) {
    const auto widget = e2e::find_widget(e2e::read_widgets(widgets_file()), text);
    ASSERT_TRUE(widget) << text;
    xdotool(
        fmt("windowfocus --sync {0} mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 "
            "sleep 0.2 mouseup 1 sleep 0.2",
            window, widget->centre_x(), widget->centre_y()));
  }
  // Real key events into the focused window, one character at a time.
  void type(unsigned long window, const std::string& text) {
    xdotool(fmt("windowfocus --sync {0}", window));
    EXPECT_TRUE(x11_->type_text(text, 60ms)) << "no XTest or no free keycode for " << text;
  }
  static void key(unsigned long window, const std::string& name) {
    xdotool(fmt("windowfocus --sync {0} keydown ", window) + name + " sleep 0.2 keyup " + name);
  }
  // Keys pressed together as a person presses them: held 60 ms, then 35 ms
  // before the next key.
  void keys(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold = 60ms) {
    EXPECT_TRUE(x11_->press_keys(keysyms, hold)) << keysyms.back();
    std::this_thread::sleep_for(35ms);
  }

  // The sign-in request the service saw last, once "Войти" was enabled and Enter pressed.
  std::string sign_in_after_enter(unsigned long window) {
    if (!e2e::eventually([&] { return enabled("Войти"); }, 5s)) {
      return "\"Войти\" stays disabled";
    }
    key(window, "Return");
    return last_sign_in();
  }
  std::string last_sign_in() {
    std::string body = "no sign-in request";
    e2e::eventually(
        [&] {
          const auto asked = service_.requests("POST", "/auth/jwt/login");
          if (!asked.empty()) body = asked.back().body;
          return !asked.empty();
        },
        10s);
    return body;
  }

  // Closes the window as its close button does: the program ends cleanly.
  void close_window(e2e::Program& program, unsigned long window) {
    x11_->request_close(window);
    auto outcome = program.wait_for(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
  }


  // The session item in the keychain: its object path, empty when none.
  static std::string session_items() {
    return e2e::shell_output(
        "gdbus call --session --dest org.freedesktop.secrets --object-path "
        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.SearchItems "
        "\"{'account': 'jwt-session'}\" 2>&1");
  }

  testing_support::ScopedEnvironment env_;
  std::optional<e2e::PrivateDisplay> display_;
  std::optional<e2e::X11> x11_;
  testing_support::TempDir root_;
  e2e::SessionBus bus_;
  std::filesystem::path home_;
  // The server's certificate also names the Yandex hosts, for the page.
  fakes::TarvikService service_{fakes::TarvikService::Options{
      .more_hosts = {build_values::yandex_page_hosts.begin(),
                     build_values::yandex_page_hosts.end()}}};
};

// Stands in for Yandex's authorization page: it sends the browser on to the
// redirect of the query with a code and the query's state, or a state of
// its own while `wrong_state` is set.
std::string authorize_page(const fakes::LoggedRequest& request, bool wrong_state) {
  const auto redirect = request.query.find("redirect_uri");
  const std::string target = redirect == request.query.end() ? "" : redirect->second;
  const std::string state = wrong_state ? "'" + std::string(64, 'f') + "'"
                                        : "new URLSearchParams(location.search).get('state')";
  return "<!doctype html><html><body><p>Yandex</p><script>\n"
         "location.href = '" + target + "?code=code-from-yandex&state=' + " + state +
         ";\n</script></body></html>";
}

TEST_F(SignInWindowTest, TheYandexPageInTheWindowSignsInOnlyWithItsOwnState) {
  fakes::TcpTap proxy(static_cast<std::uint16_t>(service_.port()),
                      fakes::TcpTap::Mode::http_connect);
  const auto certificate = root_.path() / "page-certificate.pem";
  std::ofstream(certificate) << service_.certificate_pem();
  env_.set("TARVIK_TEST_YANDEX",
           "127.0.0.1:" + std::to_string(proxy.port()) + " " + certificate.string());
  auto wrong_state = std::make_shared<std::atomic<bool>>(true);
  service_.add_handler([wrong_state](const fakes::LoggedRequest& request) {
    std::optional<fakes::ScriptedAnswer> answer;
    if (request.method == "GET" && request.path == "/authorize") {
      answer = fakes::ScriptedAnswer{.body = authorize_page(request, *wrong_state),
                                     .content_type = "text/html; charset=utf-8"};
    }
    return answer;
  });
  service_.script("POST", "/auth/jwt/login/yandex",
                  fakes::ScriptedAnswer::json(200, {{"accessToken", "access-1"},
                                                    {"refreshToken", "refresh-1"},
                                                    {"tokenType", "JWT"},
                                                    {"accessTokenExpiresIn", 3600},
                                                    {"refreshTokenExpiresIn", 86400}}));

  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));

  // A redirect with another state: the page closes, the form says why, nothing is sent.
  click(window->id, "Войти через Яндекс");
  ASSERT_TRUE(shows({"Проверка безопасности входа через Яндекс не пройдена"}, 20s))
      << testing_support::read_file(widgets_file());
  EXPECT_TRUE(drawn("Авторизация"));
  const auto first = service_.requests("GET", "/authorize");
  ASSERT_EQ(first.size(), 1u);
  const auto state = first[0].query.find("state");
  ASSERT_NE(state, first[0].query.end());
  EXPECT_EQ(state->second.size(), 64u);
  EXPECT_EQ(first[0].query.find("redirect_uri")->second, auth::service_origin() + "/application/");
  EXPECT_TRUE(service_.requests("POST", "/auth/jwt/login/yandex").empty());
  ASSERT_FALSE(proxy.connects().empty());
  EXPECT_TRUE(proxy.connects()[0].starts_with("CONNECT oauth.yandex.ru:443 ")) << proxy.connects()[0];

  // The page's own state: its code reaches the service and the window signs in.
  *wrong_state = false;
  click(window->id, "Войти через Яндекс");
  ASSERT_TRUE(shows({"Обмен", "Товары", "Настройки"}, 20s))
      << testing_support::read_file(widgets_file());
  const auto second = service_.requests("GET", "/authorize");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[1].query.find("state")->second, state->second) << "a new state per opening";
  const auto exchanged = service_.requests("POST", "/auth/jwt/login/yandex");
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].body, R"({"code":"code-from-yandex"})");
  EXPECT_NE(session_items(), "(@ao [], @ao [])\n") << "the session is in the keychain";

  close_window(program, window->id);
}

// Signs in with typed keys and a one-time code, then signs out again.
TEST_F(SignInWindowTest, TypedLoginPasswordAndCodeSignIn) {
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));
  EXPECT_EQ(session_items(), "(@ao [], @ao [])\n") << "no session before";

  click(window->id, "Логин");
  type(window->id, "Продавец.seller");
  click(window->id, "Пароль");
  type(window->id, "Пароль Zq9");
  ASSERT_TRUE(e2e::eventually([&] { return enabled("Войти"); }, 5s));
  key(window->id, "Return");
  ASSERT_TRUE(shows({"Код 2FA"}, 10s)) << testing_support::read_file(widgets_file());
  const auto asked = service_.requests("POST", "/auth/jwt/login");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"code":null,"login":"Продавец.seller","password":"Пароль Zq9"})");

  click(window->id, "Код 2FA");
  type(window->id, "123456");
  key(window->id, "Return");
  // The signed-in window: its tab bar.
  ASSERT_TRUE(shows({"Обмен", "Товары", "Настройки"}, 15s))
      << testing_support::read_file(widgets_file());
  EXPECT_FALSE(drawn("Авторизация"));
  const auto signed_in = service_.requests("POST", "/auth/jwt/login");
  ASSERT_EQ(signed_in.size(), 2u);
  EXPECT_EQ(signed_in[1].body,
            R"({"code":"123456","login":"Продавец.seller","password":"Пароль Zq9"})");
  EXPECT_NE(session_items(), "(@ao [], @ao [])\n") << "the session is in the keychain";

  // Signed in, the password the keys typed is nowhere in the program's memory.
  const auto copies = e2e::copies_in_core(program.pid(), "Пароль Zq9");
  EXPECT_EQ(copies, "") << "copies of the password in a core of the signed-in program";

  // Signing out from the settings tab's cabinet mode: the service is told
  // with the stored tokens, the keychain item goes, the form comes back.
  EXPECT_TRUE(service_.requests("POST", "/auth/jwt/logout").empty());
  click(window->id, "Настройки");
  ASSERT_TRUE(shows({"Интеграция", "Кабинет"}, 5s)) << testing_support::read_file(widgets_file());
  click(window->id, "Кабинет");
  ASSERT_TRUE(shows({"Выполнен вход в кабинет №42", "Выйти"}, 5s))
      << testing_support::read_file(widgets_file());
  click(window->id, "Выйти");
  ASSERT_TRUE(shows({"Авторизация", "Вы вышли из Tarvik"}, 10s))
      << testing_support::read_file(widgets_file());
  EXPECT_FALSE(drawn("Настройки"));
  const auto logout = service_.requests("POST", "/auth/jwt/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"refreshToken":"refresh-1"})");
  EXPECT_EQ(logout[0].header("authorization"), "JWT access-1");
  EXPECT_EQ(session_items(), "(@ao [], @ao [])\n") << "the session is gone from the keychain";

  close_window(program, window->id);
}

// The field that appears takes the keys typed at once, with nothing clicked
// first: the login when the form comes, the code when the service asks for
// one (Tab would have selected the login, and the code replaced it).
TEST_F(SignInWindowTest, TheFieldThatAppearsTakesTheKeysTypedAtOnce) {
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));

  type(window->id, "Продавец.seller");
  click(window->id, "Пароль");
  type(window->id, "Пароль Zq9");
  EXPECT_EQ(sign_in_after_enter(window->id),
            R"({"code":null,"login":"Продавец.seller","password":"Пароль Zq9"})");
  ASSERT_TRUE(shows({"Код 2FA"}, 10s)) << testing_support::read_file(widgets_file());
  for (const char* digit : {"1", "2", "3", "4", "5", "6"}) keys({digit});
  key(window->id, "Return");
  ASSERT_TRUE(e2e::eventually(
      [&] { return service_.requests("POST", "/auth/jwt/login").size() == 2; }, 10s));
  EXPECT_EQ(service_.requests("POST", "/auth/jwt/login")[1].body,
            R"({"code":"123456","login":"Продавец.seller","password":"Пароль Zq9"})");

  close_window(program, window->id);
}

// With the Russian layout active, Ctrl+A, Ctrl+X and Ctrl+V are the keys
// that send Cyrillic_ef, Cyrillic_che and Cyrillic_em: they select, cut and
// paste as the Latin ones do.
TEST_F(SignInWindowTest, ShortcutsInTheRussianLayoutFollowThePhysicalKeys) {
  ASSERT_EQ(e2e::shell_output("setxkbmap -layout ru,us 2>&1"), "");
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));

  click(window->id, "Логин");
  type(window->id, "Пароль Zq9");
  keys({"Control_L", "Cyrillic_ef"});   // Ctrl+A: all of it
  keys({"Control_L", "Cyrillic_che"});  // Ctrl+X: cut to the clipboard
  type(window->id, "Продавец.seller");
  click(window->id, "Пароль");
  keys({"Control_L", "Cyrillic_em"});  // Ctrl+V
  EXPECT_EQ(sign_in_after_enter(window->id),
            R"({"code":null,"login":"Продавец.seller","password":"Пароль Zq9"})");

  close_window(program, window->id);
}

// Keys faster than the window's passes: ten BackSpaces 10 ms apart delete
// ten characters, and a short Tab right after fast typing moves on to the
// password.
TEST_F(SignInWindowTest, QuickKeysAreAllSeen) {
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));

  click(window->id, "Логин");
  EXPECT_TRUE(x11_->type_text("Продавец.seller0123456789", 10ms));
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(x11_->press_keys({"BackSpace"}, 0ms));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(x11_->press_keys({"Tab"}, 5ms));
  EXPECT_TRUE(x11_->type_text("Пароль Zq9", 10ms));
  EXPECT_EQ(sign_in_after_enter(window->id),
            R"({"code":null,"login":"Продавец.seller","password":"Пароль Zq9"})");

  close_window(program, window->id);
}

// From the password, Tab reaches the show/hide toggle and then "Войти";
// Space presses each.
TEST_F(SignInWindowTest, TabThenSpacePressesTheNextButtons) {
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  std::optional<e2e::WindowInfo> window;
  ASSERT_NO_FATAL_FAILURE(await_sign_in_form(program, window));

  click(window->id, "Логин");
  type(window->id, "Продавец.seller");
  keys({"Tab"});
  type(window->id, "Пароль Zq9");
  ASSERT_TRUE(shows({"Показать пароль"}, 2s));
  keys({"Tab"});
  keys({"space"});
  EXPECT_TRUE(shows({"Скрыть пароль"}, 2s)) << "Space pressed the toggle";
  EXPECT_TRUE(service_.requests("POST", "/auth/jwt/login").empty());
  keys({"Tab"});
  keys({"space"});
  EXPECT_EQ(last_sign_in(), R"({"code":null,"login":"Продавец.seller","password":"Пароль Zq9"})");

  close_window(program, window->id);
}

}  // namespace
