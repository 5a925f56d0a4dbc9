#pragma once
// An X server of the test's own, so that no other test's window takes the
// keyboard or covers the window while a test types, clicks or takes a
// screenshot. DISPLAY names it while it runs.

#include <sys/types.h>

#include "support/environment.hpp"

namespace e2e {

class PrivateDisplay {
 public:
  explicit PrivateDisplay(testing_support::ScopedEnvironment& env);
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay();

 private:
  pid_t pid_ = -1;
};

}  // namespace e2e
