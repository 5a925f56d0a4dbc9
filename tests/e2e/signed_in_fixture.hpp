#pragma once
// What the window tests of a signed-in test build share. SetUp gives the
// test an X server of its own (skipped without Xvfb), an X connection, a
// home and its data folder beside the fake Tarvik service and fake SQL
// Server of ExchangeTest, then calls arrange() for the test's own fakes.
// sign_in() starts a private session bus with a real Secret Service on it
// holding a session the fake accepts; start_program() runs the test build
// with its seams on the fakes and its widgets written to widgets_file().
// The members are destroyed after the test body's locals (the program first).
// Include this header after every header of the program: it brings Xlib.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/xdotool.hpp"
#include "e2e/keyring.hpp"
#include "e2e/private_display.hpp"
#include "e2e/program.hpp"
#include "e2e/screen.hpp"
#include "e2e/session_bus.hpp"
#include "support/environment.hpp"
#include "support/exchange_fixture.hpp"
// Last: Xlib defines macros (Status) that the project's headers use as names.
#include "e2e/x11_window.hpp"

namespace e2e {

// A session the fake accepts, as the connector saves it after a sign-in.
std::string saved_session();

class SignedInTest : public exchange_test::ExchangeTest {
 protected:
  void SetUp() final;
  // What the test adds to the fakes and folders before its body runs.
  virtual void arrange() {}

  // The session bus and the keyring holding the saved session and, when
  // given, the SQL password.
  void sign_in(const std::optional<std::string>& sql_password);
  // The test build, its seams on the fakes, with `extra` ("NAME=VALUE") in
  // its environment.
  std::unique_ptr<Program> start_program(const std::vector<std::string>& extra = {});
  // Waits up to 5 s for the program's window to be viewable; window_ and
  // window_height_ then describe it.
  void await_window(const Program& program);

  [[nodiscard]] std::filesystem::path widgets_file() const { return folder_ / "widgets.txt"; }
  [[nodiscard]] std::vector<Widget> widgets() const { return read_widgets(widgets_file()); }
  // The last widget drawn with `text` (a field's input comes after its label).
  [[nodiscard]] std::optional<Widget> last(const std::string& text) const;
  // A click in the middle of the widget as a person gives it: the window
  // focused, the pointer there 200 ms before the button goes down, the
  // button held 150 ms, then 300 ms for the window to take it in.
  void held_click(const std::optional<Widget>& widget, const std::string& what) const;
  // Closes `window` as the window manager's close button does; the program,
  // without a tray, then ends within 10 s with status 0.
  void close_and_await_exit(Program& program, unsigned long window);
  // Exchanges the fake SQL Server saw: each one starts with the object check.
  [[nodiscard]] std::size_t exchanges() const;

  testing_support::ScopedEnvironment env_;
  std::optional<PrivateDisplay> display_;
  std::optional<X11> x11_;
  testing_support::TempDir folder_;
  std::filesystem::path home_;
  std::filesystem::path data_folder_;
  std::optional<SessionBus> bus_;
  std::optional<Keyring> keyring_;
  unsigned long window_ = 0;
  int window_height_ = 0;
};

}  // namespace e2e
