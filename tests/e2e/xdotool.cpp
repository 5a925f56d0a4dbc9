/*
 * Records any xdotool output, stderr included, as a non-fatal failure, so the calling test
 * continues.
 */
#include "e2e/xdotool.hpp"

#include <gtest/gtest.h>

#include "e2e/session_bus.hpp"

namespace e2e {

void xdotool(const std::string& arguments) {
  const std::string said = shell_output("xdotool " + arguments + " 2>&1");
  if (!said.empty()) ADD_FAILURE() << "xdotool " << arguments << ": " << said;
}

}  // namespace e2e
