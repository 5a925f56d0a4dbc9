#pragma once
// The window's connection-setup state and how a database check's answer
// changes it and the edited settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "config/config.hpp"
#include "setup/check.hpp"

namespace setup {

// The wizard's two steps: the SQL Server connection, then the accounting object.
enum class Step { database = 1, object = 2 };

struct SetupState {
  std::vector<std::uint16_t> ports;
  std::vector<std::string> databases;
  std::vector<AccountingObject> objects;
  common::Secret password;  // the SQL password typed in the wizard
  bool busy = false;  // a probe, check or save is running
  Step step = Step::database;
  // Whether "Дополнительные параметры SQL" is open; nothing: not drawn yet,
  // it opens then only when a field inside holds a value of its own.
  std::optional<bool> advanced_open;
  bool focus_pending = true;  // the step's first field takes the keyboard focus when drawn

  // No ports, databases or objects, no password, not busy, the first step.
  void reset() { *this = SetupState{}; }
};

// Applies a database check's answer; the message to show when it is one.
// A Ready answer moves to the object step with the database named and the
// object and currency chosen as the answer allows.
std::optional<std::string> apply_check(SetupState& state, config::Settings& edited,
                                       common::Result<DatabaseCheck> check);

}  // namespace setup
