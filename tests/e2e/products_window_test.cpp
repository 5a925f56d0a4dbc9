// The products tab of the test build against both fakes, under the X server
// of DISPLAY, driven by real X input only: the goods of the fake SQL Server
// are listed, a typed search shows the fake service's products, a click links
// one (saved, uploaded with the next exchange, published), "Снять связь"
// unlinks it and "Автосвязка товаров" links the goods that match uniquely.
// Screenshots are kept in the build folder (e2e-artifacts/).

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "config/config.hpp"
#include "fakes/goods_catalog.hpp"
#include "fakes/product_store.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"
// Last: it brings Xlib, whose macros (Status) the project's headers use as names.
#include "e2e/signed_in_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using common::json::Value;

constexpr const char* field_hint = "Название, артикул или штрихкод";
constexpr std::int32_t object_id = 7;

fakes::CatalogRow catalog_row(std::int64_t id, std::string name, std::string code) {
  return {id, std::move(name), code.empty() ? fakes::TdsValue{} : fakes::TdsValue{code},
          fakes::TdsValue{}, fakes::TdsValue{}, fakes::TdsValue{}};
}

class ProductsWindowTest : public e2e::SignedInTest {
 protected:
  void arrange() override {
    // Goods 1..3 are linked; 4 is found by its name, 5 matches nothing, 6 matches product 106 by code.
    fakes::serve_catalog(*server_, {catalog_row(1, "Чай", "C-1"), catalog_row(2, "Кофе", "C-2"),
                                    catalog_row(3, "Сахар", "C-3"), catalog_row(4, "Мыло", ""),
                                    catalog_row(5, "Соль", "S-5"),
                                    catalog_row(6, "Перец", "AUTO-6")});
    products_.set({fakes::product(101, 201, 5, "Чай", "C-1"),
                   fakes::product(102, 202, 5, "Кофе", "C-2"),
                   fakes::product(103, 203, 5, "Сахар", "C-3"),
                   fakes::product(104, 204, 5, "Мыло детское", "MYLO-104", {"4600104"}),
                   fakes::product(105, 205, 5, "Мыло хозяйственное", "MYLO-105"),
                   fakes::product(106, 206, 5, "Перец чёрный", "AUTO-6")});
    tables_.edit([](fakes::StockTables::Data& d) {
      d.objects[object_id] = {"1", false};
      for (std::int32_t good = 1; good <= 6; ++good) d.store.push_back({object_id, good, 10.0 + good});
    });
  }

  config::Settings settings() const {
    config::Settings settings = testing_support::SettingsBuilder(connection()).enabled();
    settings.export_sales = false;
    settings.export_stock = true;
    return settings;
  }

  std::optional<e2e::Widget> shown(const std::string& text) const {
    return e2e::find_widget(widgets(), text);
  }
  bool shows(const std::string& text) const { return shown(text).has_value(); }
  // The link field on the row of the good named `name`.
  std::optional<e2e::Widget> field_of(const std::string& name) const {
    const auto all = widgets();
    const auto row = e2e::find_widget(all, name);
    if (!row) return std::nullopt;
    for (const auto& widget : all) {
      if (widget.text == field_hint && std::abs(widget.y0 - row->y0) < 20) return widget;
    }
    return std::nullopt;
  }

  config::Settings settings_file() const {
    auto loaded = config::load_json<config::Settings>(config::settings_path(data_folder_));
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : config::Settings{};
  }
  std::vector<fakes::LoggedRequest> published() const {
    return service_.requests("PUT", "/sb07/api/connector-links/5/" + settings().catalog_key());
  }
  bool published_link(std::int32_t good, std::uint64_t product) const {
    const auto puts = published();
    if (puts.empty()) return false;
    const Value body = Value::parse(puts.back().body);
    return std::ranges::any_of(body.at("links"), [&](const Value& link) {
      return link.at("externalId") == std::to_string(good) && link.at("productId") == product;
    });
  }

  void click(const std::optional<e2e::Widget>& widget, const std::string& what) {
    ASSERT_TRUE(widget) << what << "\n" << testing_support::read_file(widgets_file());
    ASSERT_TRUE(e2e::click(window_, widget->centre_x(), widget->centre_y())) << what;
  }
  // A screenshot of the window, kept as a test artifact under `name`.
  void keep_screenshot(const std::string& name) {
    std::this_thread::sleep_for(500ms);  // the passes that follow the last change are drawn
    const auto folder = std::filesystem::path(TARVIK_TEST_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(folder);
    const e2e::Screenshot shot(window_, folder / (name + ".xwd"));
    EXPECT_TRUE(shot.valid()) << name;
  }

  fakes::ProductStore products_{service_};
  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
};

TEST_F(ProductsWindowTest, ListSearchLinkUploadUnlinkAndLinkAutomatically) {
  ASSERT_NO_FATAL_FAILURE(sign_in("secret"));
  ASSERT_TRUE(config::save_json(config::settings_path(data_folder_), settings()));
  auto program = start_program();

  // The first exchange uploads the stock of goods 1..3.
  ASSERT_TRUE(e2e::eventually([&] { return stock_.stock("9", 203).has_value(); }, 30s))
      << testing_support::read_file(widgets_file());
  ASSERT_TRUE(e2e::eventually([&] { return shows("Обмен сейчас"); }, 10s));
  auto window = x11_->window_of(program->pid());
  ASSERT_TRUE(window);
  window_ = window->id;

  // "Товары": the goods of the fake SQL Server, loaded on the first switch.
  click(shown("Товары"), "the products tab");
  ASSERT_TRUE(e2e::eventually([&] { return shows("В каталоге 6 · Связано 3"); }, 20s))
      << testing_support::read_file(widgets_file());
  for (const char* name : {"Чай", "Кофе", "Сахар", "Мыло", "Соль", "Перец"}) {
    EXPECT_TRUE(shows(name)) << name;
  }
  EXPECT_TRUE(shows("AUTO-6"));
  keep_screenshot("products-tab-loaded");

  // Typing in good 4's field: its name is there, the typed letters follow it.
  click(field_of("Мыло"), "the field of Мыло");
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(x11_->type_text(" дет", 35ms));
  ASSERT_TRUE(e2e::eventually([&] { return shows("Мыло детское · MYLO-104"); }, 15s))
      << testing_support::read_file(widgets_file());
  EXPECT_FALSE(shows("Мыло хозяйственное · MYLO-105"));
  const auto searches = service_.requests("GET", "/sb07/api/product/find");
  ASSERT_FALSE(searches.empty());
  const auto query = searches.back().query.find("query");
  ASSERT_NE(query, searches.back().query.end()) << searches.back().target;
  EXPECT_EQ(query->second, "Мыло дет");
  keep_screenshot("products-tab-popup");

  // A click links it: saved, published, and its stock goes with the next exchange.
  click(shown("Мыло детское · MYLO-104"), "the product");
  ASSERT_TRUE(e2e::eventually([&] { return shows("Связь сохранена"); }, 15s))
      << testing_support::read_file(widgets_file());
  const config::Settings linked = settings_file();
  ASSERT_TRUE(linked.mapping.contains(4));
  EXPECT_EQ(linked.mapping.at(4).product_id, 104u);
  EXPECT_EQ(linked.mapping.at(4).sku_id, 204u);
  EXPECT_TRUE(e2e::eventually([&] { return published_link(4, 104); }, 10s));
  EXPECT_TRUE(shows("Связи сохранены в Tarvik"));
  EXPECT_TRUE(shows("Мыло детское · MYLO-104"));  // the row's link
  keep_screenshot("products-tab-linked");

  click(shown("Обмен"), "the exchange tab");
  ASSERT_TRUE(e2e::eventually([&] { return shows("Обмен сейчас"); }, 5s));
  std::this_thread::sleep_for(500ms);
  click(shown("Обмен сейчас"), "Обмен сейчас");
  EXPECT_TRUE(e2e::eventually([&] { return stock_.stock("9", 204) == 14; }, 30s))
      << testing_support::read_file(widgets_file());

  // "Снять связь" in the popup of "Изменить" unlinks it and excludes it from automatic linking.
  click(shown("Товары"), "the products tab");
  ASSERT_TRUE(e2e::eventually([&] { return shows("Изменить"); }, 5s));
  const auto all = widgets();
  const auto soap = e2e::find_widget(all, "Мыло");
  ASSERT_TRUE(soap);
  std::optional<e2e::Widget> change;
  for (const auto& widget : all) {
    if (widget.text == "Изменить" && std::abs(widget.centre_y() - soap->centre_y()) < 20) change = widget;
  }
  click(change, "Изменить of Мыло");
  ASSERT_TRUE(e2e::eventually([&] { return shows("Снять связь"); }, 5s));
  click(shown("Снять связь"), "Снять связь");
  ASSERT_TRUE(e2e::eventually([&] { return shows("Связь снята вручную"); }, 15s))
      << testing_support::read_file(widgets_file());
  const config::Settings unlinked = settings_file();
  EXPECT_FALSE(unlinked.mapping.contains(4));
  EXPECT_TRUE(unlinked.auto_link_excluded.contains(4));
  EXPECT_TRUE(e2e::eventually([&] { return !published_link(4, 104); }, 10s));

  // "Автосвязка товаров" on: good 6 matches product 106 by its code alone; 4 stays excluded.
  click(shown("Автосвязка товаров"), "Автосвязка товаров");
  ASSERT_TRUE(e2e::eventually([&] { return settings_file().mapping.contains(6); }, 20s))
      << testing_support::read_file(widgets_file());
  const config::Settings automatic = settings_file();
  EXPECT_TRUE(automatic.auto_link_products);
  EXPECT_EQ(automatic.mapping.at(6).product_id, 106u);
  EXPECT_FALSE(automatic.mapping.contains(4));
  EXPECT_FALSE(automatic.mapping.contains(5));
  EXPECT_TRUE(e2e::eventually([&] { return shows("В каталоге 6 · Связано 4"); }, 10s));
  EXPECT_TRUE(e2e::eventually([&] { return published_link(6, 106); }, 10s));
  keep_screenshot("products-tab-automatic");

  close_and_await_exit(*program, window_);
}

}  // namespace
