// The products tab over the largest catalog, in a headless ImGui context
// with the window's faces. Two figures:
//   - one pass of the tab with 100,000 goods loaded against one with 100
//     (the table lays out only the rows in view; goal: within 2 times);
//   - one filter change over 100,000 goods (goal: under 50 ms).

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/products_tab.hpp"
#include "desktop/styles.hpp"
#include "desktop/widgets.hpp"
#include "product_panel/panel.hpp"
#include "support/harness.hpp"

namespace {

constexpr int kPasses = 1000;
constexpr int kFilterRuns = 10;

// Goods as a shop's catalog holds them: Cyrillic names, mixed codes, one or two barcodes.
std::vector<ambrova::Good> goods(std::int32_t count) {
  std::vector<ambrova::Good> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int32_t id = 1; id <= count; ++id) {
    const std::string n = std::to_string(id);
    std::vector<std::string> barcodes{"46" + std::to_string(10'000'000 + id)};
    if (id % 3 == 0) barcodes.push_back("20" + std::to_string(10'000'000 + id));
    rows.push_back({id, "Чай зелёный листовой «Сенча» " + n, "ЧЗ-Mix-" + n, std::move(barcodes)});
  }
  return rows;
}

product_panel::ProductPanel panel_of(std::int32_t count) {
  product_panel::ProductPanel panel;
  panel.connection_ready = true;
  panel.loaded = true;
  for (std::int32_t id = 1; id <= count; id += 2) {
    panel.links[id] = {static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(id) + 1'000'000,
                       "Чай · ЧЗ-" + std::to_string(id)};
  }
  product_panel::apply_event(panel, products::catalog_event::Loaded{goods(count)});
  return panel;
}

class Headless {
 public:
  Headless() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {710.0f, 690.0f};
    io.DeltaTime = 1.0f / 60.0f;
    bench::check(platform::add_fonts(desktop::window_fonts()).has_value(), "the faces did not load");
    desktop::install_visuals(ImGui::GetStyle());
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() { ImGui::DestroyContext(context_); }

 private:
  ImGuiContext* context_;
};

void one_pass(product_panel::ProductPanel& panel, product_panel::Time now) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0.0f, 0.0f});
  ImGui::SetNextWindowSize({710.0f, 690.0f});
  ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
  desktop::draw_products_tab(panel, now);
  ImGui::End();
  ImGui::Render();
}

// CPU per pass of the tab over `panel`, once its rows in view are known to be drawn.
double pass_ms(product_panel::ProductPanel& panel) {
  const auto now = product_panel::Clock::now();
  desktop::WidgetRecord record;
  {
    const desktop::WidgetRecording recording(&record);
    one_pass(panel, now);
  }
  const auto fields = std::count_if(record.begin(), record.end(), [](const auto& widget) {
    return widget.text == "Название, артикул или штрихкод";
  });
  bench::check(fields >= 5, "the pass drew " + std::to_string(fields) + " link fields");
  const auto used = bench::measure([&] {
    for (int i = 0; i < kPasses; ++i) one_pass(panel, now);
  });
  return used.cpu_ms / kPasses;
}

}  // namespace

int main() {
  Headless headless;
  product_panel::ProductPanel small = panel_of(100);
  product_panel::ProductPanel large = panel_of(100'000);
  bench::check(large.visible.size() == 100'000, "the large catalog is not shown whole");
  pass_ms(small);  // the atlas and the first windows are made once
  const double small_ms = pass_ms(small);
  const double large_ms = pass_ms(large);
  bench::row({"products tab, pass with 100 goods", small_ms, "ms CPU", std::nullopt, std::nullopt});
  bench::row({"products tab, pass with 100,000 goods", large_ms, "ms CPU", std::nullopt,
              std::nullopt});
  bench::row({"products tab, pass 100,000 / 100 goods", large_ms / small_ms, "x", 2.0, std::nullopt});

  const std::vector<std::string> filters{"сенча 9999", "ЧЗ-MIX-5", "4610099", "нет такого", ""};
  std::size_t shown = 0;
  const auto used = bench::measure([&] {
    for (int i = 0; i < kFilterRuns; ++i) {
      for (const std::string& filter : filters) {
        large.filter = filter;
        product_panel::filter_changed(large);
        shown += large.visible.size();
      }
    }
  });
  bench::check(shown > 100'000, "the filters found nothing");
  bench::row({"products tab, filter change over 100,000 goods",
              used.cpu_ms / (kFilterRuns * static_cast<double>(filters.size())), "ms CPU", 50.0,
              std::nullopt});
  return 0;
}
