/*
 * Turns start at login on or off by writing or removing one entry file under the configuration
 * home. The path is needed either way; the program's own file is looked up only when turning on,
 * so removal does not depend on it.
 */
#include "config/autostart.hpp"

#include "platform/account.hpp"
#include "platform/autostart.hpp"

namespace config {

common::Result<std::filesystem::path> autostart_path() {
  auto home = platform::config_home();
  if (!home) return common::fail("Не найдена домашняя папка");
  return platform::autostart_entry_path(*home);
}

common::Status set_autostart(bool enabled) {
  auto path = autostart_path();
  if (!path) return std::unexpected(path.error());
  if (!enabled) return platform::remove_autostart_entry(*path);
  auto program = platform::program_file();
  if (!program) return common::fail("Не найден файл программы");
  auto text = platform::autostart_entry_text(*program);
  if (!text) return std::unexpected(text.error());
  return platform::write_autostart_entry(*path, *text);
}

}  // namespace config
