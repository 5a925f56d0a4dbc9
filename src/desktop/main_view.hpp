#pragma once
// The main view: header, status line, tab bar, notice and the current tab
// while signed in; the sign-in view otherwise. The tabs come from one table
// (main_view.cpp): a row names a tab's button, its tab, when it can be
// pressed and the screen that draws it.

#include <string_view>

#include "platform/shell.hpp"

namespace desktop {

class App;

void main_view(App& app);
void header(const platform::Texture& logo);
void status_badge(std::string_view text);
// One button per row of the tab table, equally wide.
void tab_bar(App& app);
// The screen of the current tab.
void tab_content(App& app);

}  // namespace desktop
