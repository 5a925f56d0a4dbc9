#pragma once
// The main view: header, status line, tab bar, notice and the current tab
// while signed in; the sign-in view otherwise. Also the exchange tab.

#include <string>

#include "common/clock.hpp"
#include "platform/shell.hpp"

namespace desktop {

class App;

void main_view(App& app);
void header(const platform::Texture& logo);
void status_badge(std::string_view text);
void tab_bar(App& app);
void tab_content(App& app);
void exchange_card(App& app);

// "%d.%m.%Y %H:%M:%S" in the computer's time zone.
std::string format_local_time(common::SystemTime utc);

}  // namespace desktop
