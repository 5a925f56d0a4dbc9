// The main view and its table of tabs.

#include "desktop/main_view.hpp"

#include <algorithm>

#include "common/product.hpp"
#include "desktop/app.hpp"
#include "desktop/exchange_tab.hpp"
#include "desktop/input_row.hpp"
#include "desktop/products_tab.hpp"
#include "desktop/settings_tab.hpp"
#include "desktop/setup_tab.hpp"
#include "desktop/sign_in_view.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

bool connection_ready(const App& app) {
  return app.screen<product_panel::ProductPanel>().connection_ready;
}
bool always(const App&) { return true; }

// One tab: its button in the tab bar (none for a tab reached from another
// one's screen), when the button can be pressed, and its screen.
struct TabPage {
  std::string_view text;  // the button; empty: no button of its own
  Tab tab;
  Tab button;  // the button drawn selected while this tab is shown
  bool (*enabled)(const App&);
  void (*draw)(App&);  // nothing: the tab has no content
  bool scrolls;        // drawn inside the view's scrolling area
};

constexpr TabPage tab_pages[] = {
    {"Обмен", Tab::Exchange, Tab::Exchange, connection_ready, exchange_tab, true},
    {"Товары", Tab::Products, Tab::Products, connection_ready, products_tab, false},
    {"Настройки", Tab::Settings, Tab::Settings, always, settings_tab, true},
    {"", Tab::Setup, Tab::Settings, always, setup_tab, true},
};

const TabPage& page_of(Tab tab) {
  for (const TabPage& page : tab_pages) {
    if (page.tab == tab) return page;
  }
  return tab_pages[0];
}

// The version at the right, then the sign-in screens in a scrolling area.
void signed_out_view(App& app) {
  const std::string_view version = common::product_version;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                       text_width(version));
  weak_label(version);
  // Flattened: Tab reaches the form's items from the window around it.
  ImGui::BeginChild("sign-in", {0.0f, 0.0f}, false, ImGuiWindowFlags_NavFlattened);
  sign_in_view(app);
  ImGui::EndChild();
}

}  // namespace

void main_view(App& app) {
  if (!app.signed_in()) {
    signed_out_view(app);
    return;
  }
  header(app.tarvik_logo);
  space(8.0f);
  if (app.status_kind == StatusKind::exchange_off) {
    status_badge(app.status);
  } else {
    label(app.status, app.last_exchange_ok ? palette::accent : palette::alarm);
  }
  if (!app.has_tray()) weak_label(no_tray_text);
  space(8.0f);
  tab_bar(app);
  space(10.0f);
  if (!app.notice.empty()) label(app.notice, palette::weak);
  if (!page_of(app.tab).scrolls) {
    tab_content(app);
    return;
  }
  // Flattened: Tab goes on from the tab bar into the tab and back.
  ImGui::BeginChild("tab-content", {0.0f, 0.0f}, false, ImGuiWindowFlags_NavFlattened);
  tab_content(app);
  ImGui::EndChild();
}

void header(const platform::Texture& logo) {
  if (logo.id != nullptr && logo.height > 0) {
    const float height = 32.0f;
    ImGui::Image(logo.id, {height * static_cast<float>(logo.width) / logo.height, height});
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  heading(common::window_title);
  ImGui::EndGroup();
  ImGui::SameLine();
  weak_label(common::product_version);
}

void status_badge(std::string_view text) {
  frame({.fill = palette::badge_fill, .border_width = 0.0f, .rounding = 7.0f,
         .margin = {16.0f, 6.0f}},
        [&] { warning_row(text); });
}

void tab_bar(App& app) {
  tab_bar_frame([&] {
    const auto buttons = std::ranges::count_if(
        tab_pages, [](const TabPage& page) { return !page.text.empty(); });
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const auto count = static_cast<float>(buttons);
    const float width = (ImGui::CalcItemWidth() - (count - 1.0f) * spacing) / count;
    // The wizard's check or save holds every tab.
    const bool locked = app.tab == Tab::Setup && app.screen<setup::SetupState>().busy;
    const Tab selected = page_of(app.tab).button;
    bool first = true;
    for (const TabPage& page : tab_pages) {
      if (page.text.empty()) continue;
      if (!first) ImGui::SameLine();
      first = false;
      DisabledScope off(locked || !page.enabled(app));
      if (tab_button(page.text, selected == page.tab, width)) app.select_tab(page.tab);
    }
  });
}

void tab_content(App& app) {
  if (const TabPage& page = page_of(app.tab); page.draw != nullptr) page.draw(app);
}

}  // namespace desktop
