// Signing in from the window of the test build: real key events from
// xdotool, the fake Tarvik service on 127.0.0.1, and gnome-keyring on the
// test's own session bus.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "e2e/private_display.hpp"
#include "e2e/program.hpp"
#include "e2e/session_bus.hpp"
#include "fakes/tarvik_service.hpp"
#include "support/environment.hpp"
#include "support/test_support.hpp"
// Xlib's macros (Status among them) come after every header of the program.
#include "e2e/x11_window.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Widget {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = false;
};

// The widgets the program drew last, by text.
std::map<std::string, Widget> read_widgets(const std::filesystem::path& file) {
  std::map<std::string, Widget> widgets;
  std::istringstream lines(testing_support::read_file(file));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Widget widget;
    int enabled = 0;
    fields >> widget.x0 >> widget.y0 >> widget.x1 >> widget.y1 >> enabled;
    widget.enabled = enabled != 0;
    std::string text;
    std::getline(fields >> std::ws, text);
    widgets[text] = widget;
  }
  return widgets;
}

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

  bool shows(const std::vector<std::string>& texts, std::chrono::milliseconds limit) {
    return e2e::eventually(
        [&] {
          const auto widgets = read_widgets(widgets_file());
          for (const auto& text : texts) {
            if (!widgets.contains(text)) return false;
          }
          return true;
        },
        limit);
  }

  // A click in the middle of a drawn widget, with the window focused. The
  // button is held for a while: the window sees the pointer once per pass.
  void click(unsigned long window, const std::string& text) {
    const auto widgets = read_widgets(widgets_file());
    ASSERT_TRUE(widgets.contains(text)) << text;
    const Widget& widget = widgets.at(text);
    xdotool(
        fmt("windowfocus --sync {0} mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 "
            "sleep 0.2 mouseup 1 sleep 0.2",
            window, (widget.x0 + widget.x1) / 2, (widget.y0 + widget.y1) / 2));
  }
  // Real key events into the focused window, one character at a time.
  void type(unsigned long window, const std::string& text) {
    xdotool(fmt("windowfocus --sync {0}", window));
    EXPECT_TRUE(x11_->type_text(text, 60ms)) << "no XTest or no free keycode for " << text;
  }
  static void key(unsigned long window, const std::string& name) {
    xdotool(fmt("windowfocus --sync {0} keydown ", window) + name + " sleep 0.2 keyup " + name);
  }

  static void xdotool(const std::string& arguments) {
    const std::string said = e2e::shell_output("xdotool " + arguments + " 2>&1");
    if (!said.empty()) ADD_FAILURE() << "xdotool " << arguments << ": " << said;
  }
  template <typename... Args>
  static std::string fmt(std::string text, Args... values) {
    const std::vector<std::string> parts{std::to_string(values)...};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string mark = "{" + std::to_string(i) + "}";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), parts[i]);
      }
    }
    return text;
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
  fakes::TarvikService service_;
};

TEST_F(SignInWindowTest, TypedLoginPasswordAndCodeSignIn) {
  e2e::Program program(home_, {}, TARVIK_TEST_PROGRAM);
  ASSERT_TRUE(shows({"Авторизация", "Войти через Яндекс"}, 5s))
      << testing_support::read_file(widgets_file());
  std::optional<e2e::WindowInfo> window;
  ASSERT_TRUE(e2e::eventually(
      [&] { return (window = x11_->window_of(program.pid())).has_value() && window->viewable; },
      5s));
  EXPECT_EQ(session_items(), "(@ao [], @ao [])\n") << "no session before";

  click(window->id, "Логин");
  type(window->id, "Продавец.seller");
  click(window->id, "Пароль");
  type(window->id, "Пароль Zq9");
  ASSERT_TRUE(e2e::eventually([&] { return read_widgets(widgets_file())["Войти"].enabled; }, 5s));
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
  EXPECT_FALSE(read_widgets(widgets_file()).contains("Авторизация"));
  const auto signed_in = service_.requests("POST", "/auth/jwt/login");
  ASSERT_EQ(signed_in.size(), 2u);
  EXPECT_EQ(signed_in[1].body,
            R"({"code":"123456","login":"Продавец.seller","password":"Пароль Zq9"})");
  EXPECT_NE(session_items(), "(@ao [], @ao [])\n") << "the session is in the keychain";

  x11_->request_close(window->id);
  auto outcome = program.wait_for(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 0) << outcome->err;
}

}  // namespace
