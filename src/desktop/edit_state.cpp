// Reaches the edit copy through the toolkit's internal state: the only
// place where it is kept (ImGuiContext::InputTextState and the IO queue).

#include "desktop/edit_state.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "common/secret.hpp"

namespace desktop {

namespace {

// Zeros from element `from` to the end of what the vector holds (its capacity).
template <typename T>
void wipe_from(ImVector<T>& vector, int from) {
  if (vector.Data == nullptr || from >= vector.Capacity) return;
  const int start = from < 0 ? 0 : from;
  common::wipe_bytes(vector.Data + start,
                     static_cast<std::size_t>(vector.Capacity - start) * sizeof(T));
}

// Characters are queued for one pass and then only marked as taken.
void wipe_taken_characters(ImGuiIO& io) {
  wipe_from(io.InputQueueCharacters, io.InputQueueCharacters.Size);
}

// The undo record keeps undo characters at its start and redo characters at
// its end; what lies between is free.
void wipe_free_undo_characters(ImStb::StbUndoState& undo) {
  const int start = undo.undo_char_point;
  const int end = undo.redo_char_point;
  if (start < end) {
    common::wipe_bytes(&undo.undo_char[start],
                       static_cast<std::size_t>(end - start) * sizeof(undo.undo_char[0]));
  }
}

void wipe_unused(ImGuiInputTextState& state) {
  wipe_from(state.TextW, state.CurLenW + 1);
  wipe_from(state.TextA, state.TextAIsValid ? state.CurLenA + 1 : 0);
  wipe_from(state.InitialTextA, state.InitialTextA.Size);
  wipe_free_undo_characters(state.Stb.undostate);
}

void wipe_all(ImGuiInputTextState& state) {
  wipe_from(state.TextW, 0);
  wipe_from(state.TextA, 0);
  wipe_from(state.InitialTextA, 0);
  common::wipe_bytes(&state.Stb, sizeof state.Stb);
  // An empty undo record, as the text editor starts one.
  state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
  state.CurLenW = 0;
  state.CurLenA = 0;
  state.TextAIsValid = false;
  state.ID = 0;  // the next field to be edited sets the state up from its own text
}

}  // namespace

void wipe_left_text_edits() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  wipe_taken_characters(context->IO);
  ImGuiInputTextState& state = context->InputTextState;
  if (state.ID != 0 && state.ID == context->ActiveId) {
    wipe_unused(state);
  } else {
    wipe_all(state);
  }
}

void wipe_text_edits() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  wipe_from(context->IO.InputQueueCharacters, 0);
  wipe_all(context->InputTextState);
}

}  // namespace desktop
