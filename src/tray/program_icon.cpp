/*
 * Copies the embedded icon bytes, from the first symbol up to the end symbol.
 */
#include "tray/program_icon.hpp"

extern "C" const unsigned char tarvik_embed_program_icon[];
extern "C" const unsigned char tarvik_embed_program_icon_end[];

namespace tray {

platform::RgbaImage program_icon() {
  return {64, 64, {tarvik_embed_program_icon, tarvik_embed_program_icon_end}};
}

}  // namespace tray
