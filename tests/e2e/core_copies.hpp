#pragma once
// Copies of a text in the memory of a running process: a core taken with
// gdb's gcore, searched for the text in UTF-8, UTF-16 and UTF-32.

#include <sys/types.h>

#include <string>

namespace e2e {

// The encodings of `text` found in a core of the running process `pid`,
// each with where it lies; empty when there is none.
std::string copies_in_core(pid_t pid, const std::string& text);

}  // namespace e2e
