#pragma once
// The WebKitGTK host of child pages, placed over the main window's drawing.

#include <memory>
#include <optional>

#include "platform/web_view.hpp"

typedef struct _GtkWidget GtkWidget;

namespace platform {

// Pages become children of `overlay` (a GtkOverlay over the window's drawing
// area), placed at their bounds, given in points of `points` logical pixels
// each. The overlay must outlive the host's pages. `network` is the test
// build's way to its own servers; nothing: the system's.
std::unique_ptr<WebViewHost> gtk_web_view_host(GtkWidget* overlay, float points,
                                               std::optional<PageNetwork> network = {});

}  // namespace platform
