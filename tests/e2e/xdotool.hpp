#pragma once
// Driving the test display with xdotool: real X input, as a user gives it.

#include <string>
#include <vector>

namespace e2e {

// Runs xdotool with `arguments`; what it says is a test failure.
void xdotool(const std::string& arguments);

// `text` with each "{N}" replaced by the Nth of the numbers: xdotool's arguments.
template <typename... Args>
std::string fmt(std::string text, Args... values) {
  const std::vector<std::string> parts{std::to_string(values)...};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string mark = "{" + std::to_string(i) + "}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), parts[i]);
    }
  }
  return text;
}

}  // namespace e2e
