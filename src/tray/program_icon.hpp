#pragma once
// The program icon built into the program: 64 x 64 RGBA pixels, rows top to bottom.

#include "platform/shell.hpp"

namespace tray {

// A copy of the icon's 16,384 bytes with its size; for the window and the tray.
platform::RgbaImage program_icon();

}  // namespace tray
