#pragma once
// Bytes from the operating system's random source.

#include <span>

namespace platform {

// Fills the bytes from the system random source (getrandom), asking for at
// most 256 bytes per request; false when the source fails.
bool system_random(std::span<unsigned char> bytes);

}  // namespace platform
