// The main view and the exchange tab.

#include "desktop/main_view.hpp"

#include <ctime>

#include <fmt/format.h>

#include "common/product.hpp"
#include "desktop/app.hpp"
#include "desktop/input_row.hpp"
#include "desktop/sign_in_view.hpp"
#include "desktop/widgets.hpp"

namespace desktop {

namespace {

constexpr std::string_view exchange_off = "Обмен выключен";

void space(float points) { ImGui::Dummy({0.0f, points}); }

bool connection_ready(const App& app) { return app.products.connection_ready; }

// One tab button, dimmed when it cannot be pressed.
void tab_button_for(App& app, std::string_view text, Tab tab, bool enabled, float width) {
  const bool selected = app.tab == tab || (tab == Tab::Settings && app.tab == Tab::Setup);
  ImGui::BeginDisabled(!enabled);
  if (tab_button(text, selected, width)) app.select_tab(tab);
  ImGui::EndDisabled();
}

void exchange_tab(App& app) {
  label("Ambrova Warehouse Pro", Face::title);
  space(8.0f);
  card("Последний успешный обмен", [&] { exchange_card(app); });
  space(8.0f);
  ImGui::BeginDisabled(app.exchange_running || app.command_pending);
  // A full queue shows nothing: the button stays as it was.
  if (primary_button("Обмен сейчас")) app.send_run_exchange();
  ImGui::EndDisabled();
}

void settings_tab(App& app) {
  settings_mode_switch(app);
  space(8.0f);
  if (app.settings_mode == SettingsMode::Cabinet && app.signed_in_cabinet) {
    cabinet_card("Кабинет Tarvik", *app.signed_in_cabinet, app);
  }
}

// The version at the right, then the sign-in screens in a scrolling area.
void signed_out_view(App& app) {
  const std::string_view version = common::product_version;
  const float width = ImGui::CalcTextSize(version.data(), version.data() + version.size()).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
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
  if (app.status == exchange_off) {
    status_badge(app.status);
  } else {
    label(app.status, app.last_exchange_ok ? palette::accent : palette::alarm);
  }
  if (!app.has_tray()) weak_label(no_tray_text);
  space(8.0f);
  tab_bar(app);
  space(10.0f);
  if (!app.notice.empty()) label(app.notice, palette::weak);
  if (app.tab == Tab::Products) {
    tab_content(app);  // the products tab scrolls its own table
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
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float width = (ImGui::CalcItemWidth() - 2.0f * spacing) / 3.0f;
    const bool locked = app.tab == Tab::Setup && app.setup.busy;
    tab_button_for(app, "Обмен", Tab::Exchange, connection_ready(app) && !locked, width);
    ImGui::SameLine();
    tab_button_for(app, "Товары", Tab::Products, connection_ready(app) && !locked, width);
    ImGui::SameLine();
    tab_button_for(app, "Настройки", Tab::Settings, !locked, width);
  });
}

void tab_content(App& app) {
  switch (app.tab) {
    case Tab::Exchange:
      exchange_tab(app);
      break;
    case Tab::Settings:
      settings_tab(app);
      break;
    case Tab::Products:
    case Tab::Setup:
      break;  // drawn by their own screens
  }
}

void exchange_card(App& app) {
  const exchange::History& history = app.history;
  if (history.last_stock_update) {
    label(fmt::format("Остатки · {} товаров · {}", history.last_stock_update->products,
                      format_local_time(history.last_stock_update->time)));
  } else {
    label("Остатки · обновлений пока нет");
  }
  if (history.last_sales_check) {
    label(fmt::format("Розничные заказы · {}", format_local_time(*history.last_sales_check)));
  } else {
    label("Розничные заказы · успешных проверок пока нет");
  }
}

void settings_mode_switch(App& app) {
  constexpr float width = 120.0f;
  if (tab_button("Интеграция", app.settings_mode == SettingsMode::Integration, width)) {
    app.settings_mode = SettingsMode::Integration;
  }
  ImGui::SameLine();
  if (tab_button("Кабинет", app.settings_mode == SettingsMode::Cabinet, width)) {
    app.settings_mode = SettingsMode::Cabinet;
  }
}

void cabinet_card(std::string_view title, std::uint64_t cabinet, App& app) {
  card(title, [&] {
    label(fmt::format("Выполнен вход в кабинет №{}", cabinet));
    // A full queue leaves the notice to send_command.
    if (plain_button("Выйти")) app.send_command(worker::command::SignOut{});
  });
}

std::string format_local_time(common::SystemTime utc) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(utc));
  std::tm local{};
  // The system's zone rules (TZ, else /etc/localtime).
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return {text, length};
}

}  // namespace desktop
