#pragma once
// The diagnostics journal of one Tarvik cabinet: a small rotating log of
// compact JSON lines that the user can send to support. Writing it never
// disturbs the operation being logged: record and failure swallow every error
// and never throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace diagnostics {

class Journal {
 public:
  using Clock = std::function<common::SystemTime()>;

  // The folder is data_dir/"diagnostics"/<cabinet in decimal>; nothing is created on disk.
  Journal(std::filesystem::path data_dir, std::uint64_t cabinet);
  // The same with the source of the line times given (the system clock above).
  Journal(std::filesystem::path data_dir, std::uint64_t cabinet, Clock now);

  // Appends {"agent", "details", "event", "time"} as one line to "exchange-0.log",
  // first rotating 0 -> 1 -> 2 -> 3 (3 dropped) when the line would take the file
  // to 524,288 bytes or more. Reports nothing.
  void record(std::string_view event, common::json::Value details) const;
  // Records {"httpStatus", "reason"} taken from the message; the message
  // itself is never written.
  void failure(std::string_view event, std::string_view message) const;
  // The same from the error; a local file's failure adds its name ("file")
  // and the system's reason ("systemError"), never the rest of its path.
  void failure(std::string_view event, const common::Error& error) const;

  // The agent line, then at most 524,288 bytes of each of files 3, 2, 1, 0.
  common::Result<std::string> export_text() const;
  // Writes the export over "tarvik-connector-diagnostics.txt" in the journal folder
  // and returns that file's full path.
  common::Result<std::filesystem::path> export_file() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  Clock now_;
};

// Deletes the temporary files that exports killed before their rename left
// in the journal folders of `data_dir`. Only when no other process of ours
// uses the data folder.
void remove_stale_temp_files(const std::filesystem::path& data_dir);

// The coarse reason of a failure message: "authentication", "permission", "sql",
// "timeout", "tarvik-api", "product-link", "reserve" or "exchange".
std::string_view classify(std::string_view message);

}  // namespace diagnostics
