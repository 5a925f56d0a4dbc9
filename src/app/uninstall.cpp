#include <system_error>

#include "app/app.hpp"
#include "app/instance.hpp"
#include "auth/auth.hpp"
#include "config/autostart.hpp"
#include "config/data_dir.hpp"

namespace app {

namespace {

// Deletes one item; with no Secret Service at all there is none to delete.
common::Status clear_item(platform::SecretStore& keychain, std::string_view account) {
  auto cleared = auth::clear(keychain, account);
  if (!cleared && keychain.absent()) return {};
  return cleared;
}

}  // namespace

common::Status uninstall_cleanup(platform::SecretStore& keychain) {
  auto data_dir = config::data_dir_path();
  if (!data_dir) return common::fail("Не найдена папка приложения");
  // A running instance holds the lock; without a lock file none ever ran here.
  auto lock = open_existing_lock_file(*data_dir);
  if (!lock) return common::fail("Не удалось проверить состояние программы");
  if (*lock) {
    auto locked = try_lock(*lock);
    if (!locked || *locked != Lock::taken) {
      return common::fail("Закройте Tarvik.Connector перед удалением");
    }
  }
  if (auto off = config::set_autostart(false); !off) return off;
  if (auto cleared = clear_item(keychain, auth::session_account); !cleared) return cleared;
  if (auto cleared = clear_item(keychain, config::sql_password_account); !cleared) return cleared;
  std::error_code error;
  std::filesystem::remove_all(*data_dir, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return common::fail("Не удалось удалить данные приложения");
  }
  return {};
}

}  // namespace app
