#pragma once
// Small helpers shared by the tests.

#include <filesystem>
#include <string>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its contents when dropped.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// A statement written as lines, each after its number of spaces, joined by
// line feeds (none after the last). The fakes answer only the exact text the
// connector sends, spaces and line feeds included; written this way a long
// statement keeps its layout readable in the test and its bytes exact.
std::string indented_lines(std::initializer_list<std::pair<int, std::string_view>> lines);

// Names in the folder that start with ".tmp".
int count_temp_files(const std::filesystem::path& folder);

}  // namespace testing_support
