#pragma once
// Keyboard navigation over every item of the window. ImGui of this version
// tabs only between text fields and, from a button, starts again at the
// first item; with this pass step every enabled item is a tab stop, Tab moves
// on from whatever item has the focus (Shift+Tab back), the item reached by
// the keyboard is shown, and Space presses a button or check box that has
// the focus. Child windows that take part give ImGuiWindowFlags_NavFlattened.

namespace platform {

// Installs keyboard navigation on the current ImGui context (once).
void enable_keyboard_navigation();
// After ImGui::NewFrame, before anything is drawn: every pass.
void navigate_every_item();

}  // namespace platform
