/*
 * Runs one task at a time: even a finished task blocks a new spawn until shutdown joins it, and
 * the SQL helpers are awaited only after that join.
 */
#include <cerrno>
#include <system_error>

#include "app/app.hpp"

namespace app {

common::Status Runtime::spawn(std::function<void(std::stop_token)> task) {
  if (task_.joinable()) return common::os_failure(EBUSY);
  try {
    task_ = std::jthread(std::move(task));
  } catch (const std::system_error& error) {
    return common::os_failure(error.code().value());
  }
  return {};
}

void Runtime::shutdown() {
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
  sql_helpers_.finish(std::chrono::steady_clock::now() + ambrova::HelperThreads::exit_wait);
}

}  // namespace app
