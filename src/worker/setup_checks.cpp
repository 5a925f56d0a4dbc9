// The connection setup's commands: the search for a local SQL Server and the
// database check, each behind the session restore.

#include "setup/database.hpp"
#include "worker/worker.hpp"

namespace worker {

namespace {

common::Result<auth::Cabinet> restore(Task& task) {
  return restore_session(task.services.session, task.reported, task.settings, task.notifier, false,
                         task.unbounded());
}

common::Result<setup::DatabaseCheck> checked(Task& task, command::CheckDatabase& command) {
  auto cabinet = restore(task);
  if (!cabinet) return std::unexpected(cabinet.error());
  // The settings were edited for the cabinet the window showed.
  if (cabinet->number() != command.settings.cabinet_id) {
    return common::fail("Кабинет изменился. Повторите вход");
  }
  return setup::check_database(std::move(command.password), command.settings, task.settings,
                               task.keychain(), task.services.sql_helpers, task.unbounded());
}

}  // namespace

void detect_ports(Task& task) {
  if (!restore(task) || task.stop.stop_requested()) return;
  task.notifier.send(desktop::event::PortsDetected{setup::detect_ports(task.services.ports)});
}

void check_database(Task& task, command::CheckDatabase command) {
  const diagnostics::Journal journal(task.data_dir(), command.settings.cabinet_id);
  auto check = checked(task, command);
  command.password.clear();
  if (task.stop.stop_requested()) return;
  if (check) {
    journal.record("database-checked", common::json::Value{{"source", "ambrova"}});
  } else {
    journal.failure("database-check-failed", check.error().message);
  }
  task.notifier.send(desktop::event::DatabaseChecked{std::move(check)});
}

}  // namespace worker
