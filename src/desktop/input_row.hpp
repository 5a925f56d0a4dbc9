#pragma once
// The input rows of the sign-in screens and the warning row. A row is an
// icon, a borderless single-line input with its hint and, for a password, a
// show/hide toggle whose state the caller keeps. Passwords and codes are
// edited in place in their Secret, with no undo record.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

enum class InputKind { login, password, one_time_code };

struct InputResult {
  bool edited = false;     // the text changed in this pass
  bool submitted = false;  // the input lost the keyboard focus by Enter in this pass
};

// The row drawn inside an input frame. `password_visible` is the toggle's
// state (nothing: no toggle); the input is masked while it says hidden.
// A Secret of smaller capacity is first moved into one of
// secret_field_capacity. `focus`: whether the input takes the keyboard
// focus in this pass (only an enabled one can).
InputResult input_row(std::string& text, std::string_view hint, InputKind kind, bool busy,
                      Focus focus = Focus::keep);
InputResult input_row(common::Secret& text, std::string_view hint, InputKind kind,
                      bool* password_visible, bool busy, Focus focus = Focus::keep);

// The row inside its input frame, as the sign-in screens draw it.
InputResult input_field(std::string& text, std::string_view hint, InputKind kind, bool busy,
                        Focus focus = Focus::keep);
InputResult input_field(common::Secret& text, std::string_view hint, InputKind kind,
                        bool* password_visible, bool busy, Focus focus = Focus::keep);

// A red warning mark, 4 points, then the text as a 14-point label in #642424.
void warning_row(std::string_view text);

}  // namespace desktop
