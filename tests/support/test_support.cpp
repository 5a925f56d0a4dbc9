/*
 * Gives tests temporary folders that clean up after themselves, byte-exact file access, and text
 * helpers for exact statements and leftover files. Apart from creating the folder, failures are
 * not thrown.
 */
#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from the pattern
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's rights away, and without them the contents can't be removed.
  // Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string indented_lines(std::initializer_list<std::pair<int, std::string_view>> lines) {
  std::string text;
  for (const auto& [spaces, line] : lines) {
    // {0, "a"}, {2, "b"} gives "a", a line feed, two spaces, "b".
    if (!text.empty()) text += '\n';
    text.append(static_cast<std::size_t>(spaces), ' ');
    text += line;
  }
  return text;
}

int count_temp_files(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code ec;
  // With an error code a folder that can't be opened gives an empty walk, so the count is 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(".tmp")) ++count;
  }
  return count;
}

}  // namespace testing_support
