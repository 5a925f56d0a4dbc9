/*
 * Brings a signed-in run up in stages that hand over through the fixture's members: the display
 * and home folder first, then the keyring entries, then the program, then its window. Waiting for
 * the window records the id that later clicks aim at, so it has to come before them. Widget
 * lookups read the widget file afresh on every call. A failed ASSERT_ here returns only from its
 * own helper, so a test wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
 */
#include <algorithm>

#include "fakes/objects_table.hpp"
#include "support/test_support.hpp"
// Last: it brings Xlib.
#include "e2e/signed_in_fixture.hpp"

namespace e2e {

using namespace std::chrono_literals;

std::string saved_session() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Both limits are Unix seconds counted from now: at 1000 they are 4600 (an hour on) and 87400 (a
  // day on).
  return common::json::Value{{"access", "access-1"}, {"refresh", "refresh-1"},
                             {"access_until", now + 3600}, {"refresh_until", now + 86400}}
      .dump();
}

void SignedInTest::SetUp() {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  display_.emplace(env_);
  x11_.emplace();
  ASSERT_TRUE(x11_->connected());
  home_ = folder_ / "home";
  data_folder_ = e2e::data_dir(home_);  // not ExchangeWorld::data_dir()
  std::filesystem::create_directories(data_folder_);
  arrange();
}

void SignedInTest::sign_in(const std::optional<std::string>& sql_password) {
  bus_.emplace();
  ASSERT_FALSE(bus_->address().empty());
  keyring_.emplace(folder_ / "keyring");
  ASSERT_TRUE(keyring_->ready());
  ASSERT_TRUE(keyring_->write("jwt-session", saved_session()));
  // Without a password the entry is not written at all; an empty string would still be stored.
  if (sql_password) {
    ASSERT_TRUE(keyring_->write("sql-password", *sql_password));
  }
}

std::unique_ptr<Program> SignedInTest::start_program(const std::vector<std::string>& extra) {
  const auto ca = service_.ca().write_cert(folder_ / "service-ca.pem");
  std::vector<std::string> environment{
      "TARVIK_TEST_SERVICE=127.0.0.1:" + std::to_string(service_.port()),
      "TARVIK_TEST_ROOT_CA=" + ca.string(), "TARVIK_TEST_WIDGETS=" + widgets_file().string()};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return std::make_unique<Program>(home_, std::vector<std::string>{}, TARVIK_TEST_PROGRAM,
                                   environment);
}

void SignedInTest::await_window(const Program& program) {
  std::optional<WindowInfo> window;
  ASSERT_TRUE(eventually(
      [&] { return (window = x11_->window_of(program.pid())).has_value() && window->viewable; },
      5s));
  window_ = window->id;
  window_height_ = window->height;
}

std::optional<Widget> SignedInTest::last(const std::string& text) const {
  std::optional<Widget> found;
  for (const auto& widget : widgets()) {
    // No break, so a later match replaces an earlier one; no match returns nullopt.
    if (widget.text == text) found = widget;
  }
  return found;
}

void SignedInTest::held_click(const std::optional<Widget>& widget, const std::string& what) const {
  ASSERT_TRUE(widget) << what << "\n" << testing_support::read_file(widgets_file());
  xdotool(fmt("windowfocus --sync {0} mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 "
              "sleep 0.15 mouseup 1 sleep 0.3",
              window_, widget->centre_x(), widget->centre_y()));
}

void SignedInTest::close_and_await_exit(Program& program, unsigned long window) {
  x11_->request_close(window);
  auto outcome = program.wait_for(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 0) << outcome->err;
}

std::size_t SignedInTest::exchanges() const {
  const auto calls = server_->calls();
  // An exchange that stops after its object check still counts.
  return static_cast<std::size_t>(std::ranges::count_if(
      calls, [](const auto& call) { return call.statement == fakes::object_statement(); }));
}

}  // namespace e2e
