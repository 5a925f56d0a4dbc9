#pragma once
// The main view: header, status line, tab bar, notice and the current tab
// while signed in; the sign-in view otherwise. Also the exchange tab and
// the settings tab's mode switch and cabinet card.

#include <cstdint>
#include <string>
#include <string_view>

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
// "Интеграция" and "Кабинет", 120 points each; a click sets the settings mode.
void settings_mode_switch(App& app);
// The card `title`: the signed-in cabinet and "Выйти", which asks the worker to sign out.
void cabinet_card(std::string_view title, std::uint64_t cabinet, App& app);

// "%d.%m.%Y %H:%M:%S" in the computer's time zone.
std::string format_local_time(common::SystemTime utc);

}  // namespace desktop
