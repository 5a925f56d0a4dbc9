// Every character of the program's texts has a glyph in the loaded faces:
// any message of any module may reach the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.hpp"
#include "platform/shell.hpp"

namespace {

// The string literals of a C++ source, escapes left as written.
std::vector<std::string> literals(const std::string& source) {
  std::vector<std::string> out;
  for (std::size_t at = source.find('"'); at != std::string::npos;) {
    std::size_t end = at + 1;
    while (end < source.size() && source[end] != '"' && source[end] != '\n') {
      end += source[end] == '\\' ? 2 : 1;
    }
    if (end >= source.size()) break;
    out.push_back(source.substr(at + 1, end - at - 1));
    at = source.find('"', end + 1);
  }
  return out;
}

TEST(Glyphs, EveryTextOfTheWindowIsInTheFaces) {
  const std::filesystem::path src = std::filesystem::path(TARVIK_TEST_SOURCE_DIR) / ".." / "src";
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& literal : literals(text.str())) {
      const auto chars = common::decode_utf8(literal);
      ASSERT_TRUE(chars) << entry.path() << ": " << literal;
      for (char32_t c : *chars) {
        if (c < 0x20) continue;
        ++checked;
        EXPECT_TRUE(platform::has_glyph(c))
            << entry.path().filename() << ": U+" << std::hex << static_cast<std::uint32_t>(c)
            << " in \"" << literal << "\"";
      }
    }
  }
  EXPECT_GT(checked, 1000u);  // the texts were found
}

}  // namespace
