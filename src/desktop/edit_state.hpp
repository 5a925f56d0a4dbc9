#pragma once
// Dear ImGui edits a text field in a copy of its own (one per context): the
// text in two encodings, the text as it was when editing began, the undo
// record and the characters queued for the next pass. The window owns the
// secrets typed into its fields, so it drops these copies as soon as no
// field is edited and when the window goes.

namespace desktop {

// Once per pass, after drawing: while a field is being edited only the
// bytes that field no longer uses are overwritten with zeros; otherwise the
// whole edit copy is, and the toolkit starts afresh when a field is edited
// again.
void wipe_left_text_edits();

// Overwrites the whole edit copy with zeros, edited or not (the window goes).
void wipe_text_edits();

}  // namespace desktop
