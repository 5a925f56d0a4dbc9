// The settings save: the window's settings checked against the signed-in
// cabinet, given the links of their catalog and the SQL password, written to
// "settings.json" and adopted by the worker, all or nothing.

#include <optional>

#include "worker/worker.hpp"

namespace worker {

namespace {

constexpr std::string_view not_stored = "Не удалось сохранить пароль в системном хранилище";

// The new settings checked against the cabinet and its destinations, given a
// source code when they have none.
common::Status check_against_cabinet(Task& task, const auth::Cabinet& cabinet,
                                     config::Settings& incoming) {
  if (incoming.cabinet_id != cabinet.number()) {
    return common::fail("Кабинет изменился. Откройте настройки заново");
  }
  auto destinations = exchange::destinations(cabinet, task.unbounded());
  if (!destinations) return std::unexpected(destinations.error());
  if (auto offered = exchange::check_destinations(*destinations, incoming); !offered) {
    return offered;
  }
  if (incoming.source_code.empty()) {
    incoming.source_code = "AW-" + incoming.catalog_key().substr(0, 12);
  }
  return incoming.validate_connection();
}

// The keychain's SQL password as it was before the save, so that a failed
// save can put it back.
class PasswordChange {
 public:
  explicit PasswordChange(platform::SecretEntry entry) : entry_(std::move(entry)) {}

  common::Status store(const common::Secret& password) {
    auto previous = entry_.read();
    if (previous) {
      previous_ = std::move(*previous);
    } else if (previous.error() != platform::SecretError::not_found) {
      return common::fail(std::string(not_stored));
    }
    if (!entry_.write(password)) return common::fail(std::string(not_stored));
    return {};
  }

  // Puts the previous password back, or removes the new one when there was none.
  void undo() {
    if (previous_) {
      (void)entry_.write(*previous_);
    } else {
      (void)entry_.remove();
    }
  }

 private:
  platform::SecretEntry entry_;
  std::optional<common::Secret> previous_;
};

// The whole save; the catalog-switched flag on success.
common::Result<bool> save(Task& task, const common::Secret& password,
                          config::Settings& incoming) {
  auto cabinet = restore_session(task.services.session, task.reported, task.settings,
                                 task.notifier, false, task.unbounded());
  if (!cabinet) return std::unexpected(cabinet.error());
  if (auto checked = check_against_cabinet(task, *cabinet, incoming); !checked) {
    return std::unexpected(checked.error());
  }
  const config::Settings& current = task.settings;
  if (auto links = config::take_catalog_links(incoming, current, task.data_dir()); !links) {
    return std::unexpected(links.error());
  }
  if (auto valid = incoming.validate_links(); !valid) return std::unexpected(valid.error());
  std::optional<PasswordChange> change;
  if (!password.empty()) {
    auto entry = config::Settings::password_entry(task.keychain());
    if (!entry) return std::unexpected(entry.error());
    change.emplace(std::move(*entry));
    if (auto stored = change->store(password); !stored) return std::unexpected(stored.error());
  } else if (!current.sql_db.empty() && !current.same_connection(incoming)) {
    return common::fail("Введите пароль SQL для нового подключения");
  }
  if (auto written = config::save_json(config::settings_path(task.data_dir()), incoming);
      !written) {
    // The old connection stays in use, so it keeps its password.
    if (change) change->undo();
    return std::unexpected(written.error());
  }
  const bool switched = !incoming.same_catalog(current);
  if (switched) task.next_auto_link = task.now();
  task.adopt(incoming);
  return switched;
}

}  // namespace

bool save_settings(Task& task, common::Secret password, config::Settings incoming) {
  auto switched = save(task, password, incoming);
  password.clear();
  if (!switched) {
    task.notifier.send(desktop::event::SettingsSaved{std::unexpected(switched.error())});
    return false;
  }
  task.notifier.send(desktop::event::SettingsSaved{desktop::event::Saved{incoming, *switched}});
  send_history(task.notifier, task.data_dir(), incoming);
  return true;
}

}  // namespace worker
