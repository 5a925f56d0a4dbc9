#pragma once
// The value of a result that a test goes on to use, or the end of that test.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace testing_support {

// The value of `result` (a Result of the program's), or an exception naming
// `what` and the result's message. The test runner reports the exception as
// the test's failure and runs nothing more of the test, so a failed call never
// lets the test read a value that is not there, even from inside a helper
// that returns the value (where ASSERT_* cannot stop the test).
template <class R>
auto value_or_stop(R&& result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
  return std::move(*result);
}

}  // namespace testing_support
