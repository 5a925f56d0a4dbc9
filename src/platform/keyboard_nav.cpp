#include "platform/keyboard_nav.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace platform {

void enable_keyboard_navigation() {
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void navigate_every_item() {
  ImGuiContext& g = *GImGui;
  // The flags every window starts its items with: a tab stop, whatever the item.
  if (!g.ItemFlagsStack.empty()) g.ItemFlagsStack[0] |= ImGuiItemFlags_Inputable;
  g.CurrentItemFlags |= ImGuiItemFlags_Inputable;
  // A Tab pressed while no text field is active would start at the first
  // item again; from an item with the focus it goes on to the next one.
  if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 &&
      g.NavTabbingDir == 0 && g.NavId != 0) {
    g.NavTabbingDir = +1;
  }
  // Tabbing leaves the highlight as it was; an item reached by the keyboard
  // that is not a text field being edited shows it, and Space presses it.
  if (g.NavJustMovedToId != 0 && g.ActiveId == 0) g.NavDisableHighlight = false;
}

}  // namespace platform
