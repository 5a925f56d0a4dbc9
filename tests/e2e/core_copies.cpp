/*
 * Dumps a live process with gcore and searches the dump for the text's bytes in three encodings,
 * adding an entry to the result for each hit. A hit's file offset is turned into a memory address
 * through the core's LOAD segments, and the address into a mapping through /proc. The process must
 * therefore still be running while hits are described.
 */
#include "e2e/core_copies.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/text.hpp"
#include "e2e/session_bus.hpp"
#include "support/test_support.hpp"

namespace e2e {

namespace {

// Where a byte of the core lies in the process: the mapping of
// /proc/PID/maps that holds it, and the printable bytes around it.
std::string where_in_core(const std::string& core, pid_t pid, std::size_t offset,
                          const std::string& bytes) {
  std::istringstream headers(e2e::shell_output("readelf -lW " + core));
  std::string line;
  unsigned long long address = 0;
  while (std::getline(headers, line)) {
    std::istringstream fields(line);
    std::string type;
    unsigned long long file_offset = 0, vaddr = 0, paddr = 0, file_size = 0;
    if (!(fields >> type) || type != "LOAD") continue;
    // std::hex also accepts the "0x" prefix that readelf prints.
    fields >> std::hex >> file_offset >> vaddr >> paddr >> file_size;
    if (offset >= file_offset && offset < file_offset + file_size) {
      // For a segment at file offset 0x1000 and address 0x7f0000000000, a hit at 0x1234 lies at
      // 0x7f0000000234.
      address = vaddr + (offset - file_offset);
    }
  }
  std::istringstream maps(testing_support::read_file("/proc/" + std::to_string(pid) + "/maps"));
  std::string mapping = "no mapping";
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream fields(line);
    fields >> std::hex >> from >> dash >> to;
    if (address >= from && address < to) mapping = line;
  }
  // Starts 64 bytes before the hit, or at 0 when it lies nearer the beginning, where the unsigned
  // subtraction would wrap.
  std::string context = bytes.substr(offset > 64 ? offset - 64 : 0, 160);
  for (char& c : context) {
    if (static_cast<unsigned char>(c) < 32) c = '.';
  }
  // The address is printed in decimal, whereas the mapping's line has it in hex.
  return "  at " + std::to_string(address) + " in " + mapping + "\n  " + context + "\n";
}

// The encodings of `text` found in a core of the running process `pid`
}  // namespace

std::string copies_in_core(pid_t pid, const std::string& text) {
  const testing_support::TempDir folder;
  const auto core = folder.path() / "core";
  e2e::shell_output("gcore -o " + core.string() + " " + std::to_string(pid) + " >/dev/null 2>&1");
  const std::string bytes = testing_support::read_file(core.string() + "." + std::to_string(pid));
  // Does not stop the function: without a core the test fails here, and the result is empty as if
  // nothing had been found.
  EXPECT_FALSE(bytes.empty()) << "no core taken";
  // UTF-16 and UTF-32 (little-endian) of the text, for the toolkit's own forms.
  const auto wide = common::decode_utf8(text);
  if (!wide) {
    ADD_FAILURE() << "the text to look for is not UTF-8";
    return {};
  }
  std::string utf16;
  std::string utf32;
  for (char32_t c : *wide) {
    // Low byte first: U+0427 becomes 27 04 here and 27 04 00 00 below.
    for (int k = 0; k < 2; ++k) utf16.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
    for (int k = 0; k < 4; ++k) utf32.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
  }
  std::string found;
  for (const auto& [name, needle] : {std::pair{"UTF-8", text}, {"UTF-16", utf16}, {"UTF-32", utf32}}) {
    // Resuming one byte further on also finds overlapping copies.
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
      found += std::string(name) + where_in_core(core.string() + "." + std::to_string(pid), pid,
                                                 at, bytes);
    }
  }
  return found;
}

}  // namespace e2e
