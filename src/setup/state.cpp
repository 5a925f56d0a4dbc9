/*
 * Carries a finished check into the wizard: an error only ends the busy state and returns its
 * message, a list of databases keeps the current step, and a usable database fills the settings
 * and opens the object step.
 */
#include "setup/state.hpp"

#include <algorithm>

namespace setup {

namespace {

void take_ready(SetupState& state, config::Settings& edited, check::Ready ready) {
  edited.sql_db = ready.database;
  // A sole object replaces any earlier choice; among several, an earlier choice survives only if
  // it is still listed, else it becomes 0.
  if (ready.objects.size() == 1) {
    edited.source_object = ready.objects.front().id;
  } else if (std::none_of(ready.objects.begin(), ready.objects.end(),
                          [&](const AccountingObject& object) {
                            return object.id == edited.source_object;
                          })) {
    edited.source_object = 0;
  }
  // A currency already set wins over the one found.
  if (edited.currency_id == 0) edited.currency_id = ready.currency.value_or(0);
  state.objects = std::move(ready.objects);
  state.step = Step::object;
  state.focus_pending = true;
}

}  // namespace

std::optional<std::string> apply_check(SetupState& state, config::Settings& edited,
                                       common::Result<DatabaseCheck> check) {
  state.busy = false;
  if (!check) return check.error().message;
  if (auto* databases = std::get_if<check::Databases>(&*check)) {
    state.databases = std::move(databases->names);
  } else {
    take_ready(state, edited, std::get<check::Ready>(std::move(*check)));
  }
  return std::nullopt;
}

}  // namespace setup
