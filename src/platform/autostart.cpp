/*
 * Builds the text of a start-at-login file for macOS or XDG, and writes or deletes such a file.
 * The text functions reject a program path their format cannot carry, then escape it and put it
 * into a fixed template. A caller passes the text and the matching path to write_autostart_entry,
 * which goes through a temporary file, so a failed write leaves the old entry in place. No state
 * is kept between calls; errors come back as messages in Russian.
 */
#include "platform/autostart.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace platform {

namespace {

constexpr std::string_view program_folder_message =
    "Перед включением автозапуска перенесите приложение в папку «Программы»";

// Works byte by byte, which leaves UTF-8 sequences whole because the three escaped characters are
// ASCII. Quotes stay as they are, so the result fits element content, not an attribute value.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The size test makes a bare ".app" fail: something must stand before the suffix.
bool is_app_bundle_name(const std::filesystem::path& name) {
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || text == "/") return false;
  return text.size() > 4 && text.ends_with(".app");
}

// The bundle: the path without its last three components (file, folder, folder).
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program) {
  // For /Applications/X.app/Contents/MacOS/X the parts are "/", "Applications", "X.app",
  // "Contents", "MacOS" and "X"; the loop keeps the first three and gives /Applications/X.app.
  // Fewer than four parts would leave nothing.
  std::vector<std::filesystem::path> parts(program.begin(), program.end());
  if (parts.size() < 4) return std::nullopt;
  std::filesystem::path bundle;
  for (std::size_t i = 0; i + 3 < parts.size(); ++i) bundle /= parts[i];
  return bundle;
}

// A control character the desktop entry string type cannot hold.
bool has_unwritable_control(std::string_view text) {
  // Read as unsigned, since UTF-8 bytes from 0x80 up could otherwise be negative and count as
  // below 0x20. Newline, tab and carriage return pass because string_value has escapes for them.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) return true;
  }
  return false;
}

// One Exec argument in double quotes: quote, backtick, dollar and backslash get a
// backslash, a literal percent sign is doubled (field codes).
std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The escapes of the string value type, applied over the Exec quoting.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::filesystem::path launch_agent_path(const std::filesystem::path& home) {
  return home / "Library" / "LaunchAgents" / "ru.tarvik.ambrova.plist";
}

common::Result<std::string> launch_agent_text(const std::filesystem::path& program) {
  auto bundle = bundle_of(program);
  if (!bundle || !is_app_bundle_name(bundle->filename())) {
    return common::fail(std::string(program_folder_message));
  }
  // A path under /Volumes lies on a mounted disk, which may be absent at the next login. The root
  // is a component of its own, so "Volumes" is the second one.
  auto first = bundle->begin();
  if (first != bundle->end() && *first == "/" && std::next(first) != bundle->end() &&
      *std::next(first) == "Volumes") {
    return common::fail(
        "Перед включением автозапуска перенесите приложение с диска в папку «Программы»");
  }
  if (!common::is_utf8(bundle->native())) return common::fail("Путь к программе не поддерживается");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>Label</key><string>ru.tarvik.ambrova</string>\n"
         "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-a</string>"
         "<string>" + xml_escape(bundle->native()) + "</string><string>--args</string>"
         "<string>--background</string></array>\n"
         "<key>RunAtLoad</key><true/></dict></plist>\n";
}

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home) {
  return config_home / "autostart" / "ru.tarvik.ambrova.desktop";
}

common::Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
  const std::string& path = program.native();
  // A relative path would depend on the folder the session starts in.
  if (!program.is_absolute() || !common::is_utf8(path) || has_unwritable_control(path)) {
    return common::fail("Путь к программе не поддерживается");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarvik.Connector\n"
         "Exec=" + string_value(exec_argument(path)) + " --background\n";
}

common::Status write_autostart_entry(const std::filesystem::path& entry, std::string_view text) {
  const std::filesystem::path folder = entry.parent_path();
  if (folder.empty()) return common::fail("Не найдена папка автозапуска");
  // Missing folders are made 0700, as the base directory rules ask.
  if (!create_private_folders(folder)) return common::fail("Не удалось создать папку автозапуска");
  // The temporary file is made in the entry's own folder because a rename cannot cross file
  // systems.
  auto temp = create_temp_file(folder);
  if (!temp) return common::fail("Не удалось подготовить автозапуск");
  // Flushed before the rename, so that the entry's name never points to data not yet written out.
  // On each early return the TempFile destructor deletes the file.
  if (!write_all(temp->fd(), text) || !full_flush(temp->fd())) {
    return common::fail("Не удалось записать автозапуск");
  }
  if (!temp->commit_over(entry)) return common::fail("Не удалось включить автозапуск");
  return {};
}

common::Status remove_autostart_entry(const std::filesystem::path& entry) {
  if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return {};
  return common::fail("Не удалось отключить автозапуск");
}

}  // namespace platform
