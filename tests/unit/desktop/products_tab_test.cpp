// The products tab in the window, headless with the test's clock: the hint
// of an incomplete connection, the first load, the rows in view only, the
// link field and its popup with the delayed search, and the actions that
// leave for the worker.

#include "app_fixture.hpp"

#include <imgui_internal.h>

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using desktop::DrawnWidget;
using desktop::Tab;
using product_panel::ProductPanel;
namespace act = products::action;
namespace ev = products::catalog_event;

constexpr std::string_view field_hint = "Название, артикул или штрихкод";

ambrova::Good good(std::int32_t id, std::string name, std::string code,
                   std::vector<std::string> barcodes = {}) {
  return {id, std::move(name), std::move(code), std::move(barcodes)};
}

products::RemoteProduct remote(std::uint64_t id, std::string name, std::string article) {
  products::RemoteProduct product;
  product.id = id;
  product.sku_id = id + 100;
  product.organization_id = 5;
  product.name = std::move(name);
  product.article = std::move(article);
  return product;
}

class ProductsTabTest : public AppTest {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    make();
  }

  // Signed in with good 7 linked to product 101, on the products tab with its load taken.
  void open_tab(std::vector<ambrova::Good> rows) {
    config::Settings settings = ready_settings();
    settings.mapping = {{7, {101, 201, "Чай · C-7"}}};
    sign_in(settings);
    app_->select_tab(Tab::Products);
    const auto load = catalog_action();
    ASSERT_TRUE(load);
    ASSERT_TRUE(std::holds_alternative<act::Load>(*load));
    catalog(ev::Loaded{std::move(rows)});
    pass();
  }
// g++ 12 takes the moved vector inside the event variant for uninitialized (a false report).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  void catalog(products::CatalogEvent event) {
    app_->apply(desktop::event::Catalog{std::move(event)});
  }
#pragma GCC diagnostic pop
  ProductPanel& panel() { return app_->screen<ProductPanel>(); }

  // The next command, which must be a catalog action (nothing: none queued).
  std::optional<products::CatalogAction> catalog_action() {
    auto command = take_command();
    if (!command) return std::nullopt;
    auto* action = std::get_if<worker::command::CatalogAction>(&*command);
    EXPECT_TRUE(action) << "another command";
    if (action == nullptr) return std::nullopt;
    EXPECT_EQ(action->catalog_key, panel().catalog_key);
    return action->action;
  }

  // The widget drawn last pass whose ID scopes and text are `id` ("7/Изменить").
  const DrawnWidget* widget(std::string_view id) const {
    for (const auto& drawn_widget : drawn_) {
      if (drawn_widget.id == id) return &drawn_widget;
    }
    return nullptr;
  }
  const DrawnWidget* field_of(std::int32_t good_id) const {
    return widget(std::to_string(good_id) + "/" + std::string(field_hint));
  }

  // A press and release over the widget, then a pass that draws the outcome.
  void click(const DrawnWidget* target) {
    ASSERT_TRUE(target);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {(target->min.x + target->max.x) / 2, (target->min.y + target->max.y) / 2};
    pass();
    io.MouseDown[0] = true;
    pass();
    io.MouseDown[0] = false;
    pass();
  }
  // Passes for as long as each asks for another at once (at most five); true when that ended.
  bool settle() {
    for (int i = 0; i < 5; ++i) {
      const int asked = shell_.repaints->now;
      pass();
      if (shell_.repaints->now == asked) return true;
    }
    return false;
  }
  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    pass();
  }
  void press(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    pass();
    io.KeysDown[key] = false;
    pass();
  }
  // The popup's search for good 7's barcode, asked for and answered with products 101 and 102.
  void answered_popup_of_7() {
    click(widget("7/Изменить"));
    now_ += 300ms;
    pass();
    const auto search = catalog_action();
    ASSERT_TRUE(search);
    ASSERT_TRUE(std::holds_alternative<act::Search>(*search));
    EXPECT_EQ(std::get<act::Search>(*search).query, "460");
    EXPECT_EQ(std::get<act::Search>(*search).good_id, 7);
    catalog(ev::SearchResults{{remote(101, "Чай", "C-7"), remote(102, "Кофе", "K-2")}, "460", 7});
    asked_before_answer_ = shell_.repaints->now;
    pass();
  }
  // Whether the popup, as drawn last pass, holds the widget.
  static bool popup_holds(const DrawnWidget& inside) {
    const ImGuiWindow* window = ImGui::FindWindowByName("##link-popup");
    return window != nullptr && window->Pos.y + window->Size.y >= inside.max.y;
  }
  int asked_before_answer_ = 0;

  std::vector<ambrova::Good> two_goods() {
    return {good(7, "Чай зелёный", "C-7", {"460"}), good(8, "Кофе", "K-8")};
  }
};

TEST_F(ProductsTabTest, AnIncompleteConnectionShowsOnlyTheHintAndLoadsNothing) {
  config::Settings settings = ready_settings();
  settings.sql_host.clear();
  sign_in(settings);
  app_->select_tab(Tab::Products);
  EXPECT_EQ(queued(), 0u);
  pass();
  EXPECT_TRUE(drawn(
      "Сохраните подключение к системе учёта и выберите организацию во вкладке «Настройки»."));
  EXPECT_FALSE(drawn("Загрузить товары"));
  EXPECT_FALSE(drawn("Товар Ambrova"));
}

TEST_F(ProductsTabTest, TheFirstSwitchLoadsOnceAndTheRowsShowTheirLinks) {
  open_tab(two_goods());
  app_->select_tab(Tab::Exchange);
  app_->select_tab(Tab::Products);
  EXPECT_EQ(queued(), 0u);  // the catalog is there
  pass();
  EXPECT_TRUE(drawn("В каталоге 2 · Связано 1"));
  EXPECT_TRUE(widget("7/Чай зелёный"));
  EXPECT_TRUE(widget("7/C-7 · 460"));
  EXPECT_TRUE(widget("7/Изменить"));
  EXPECT_TRUE(widget("7/Чай · C-7"));
  EXPECT_FALSE(field_of(7));  // linked: no field until "Изменить"
  EXPECT_TRUE(field_of(8));
  EXPECT_FALSE(widget("8/Изменить"));
  // The good's name is in the left column, its field in the right one, on one row.
  const DrawnWidget* name = widget("8/Кофе");
  ASSERT_TRUE(name);
  EXPECT_LT(name->max.x, field_of(8)->min.x);
  EXPECT_LT(std::abs(name->min.y - field_of(8)->min.y), 41.0f);
}

TEST_F(ProductsTabTest, OnlyTheRowsInViewAreLaidOut) {
  std::vector<ambrova::Good> rows;
  for (std::int32_t id = 1; id <= 100'000; ++id) {
    rows.push_back(good(id, "Товар " + std::to_string(id), "C-" + std::to_string(id)));
  }
  open_tab(std::move(rows));
  const auto fields = std::ranges::count_if(
      drawn_, [](const DrawnWidget& w) { return w.text == field_hint; });
  EXPECT_GT(fields, 3);
  EXPECT_LT(fields, 30);
  EXPECT_TRUE(widget("1/Товар 1"));
  EXPECT_FALSE(widget("99999/Товар 99999"));
  EXPECT_TRUE(drawn("В каталоге 100000 · Связано 1"));
  // The filter brings a row from the end into view.
  panel().filter = "c-99999";
  product_panel::filter_changed(panel());
  pass();
  EXPECT_TRUE(widget("99999/Товар 99999"));
  EXPECT_FALSE(widget("1/Товар 1"));
}

TEST_F(ProductsTabTest, TypingInARowsFieldAsksForOneSearch300MsAfterTheLastKey) {
  open_tab(two_goods());
  click(field_of(8));
  ASSERT_TRUE(panel().popup);
  EXPECT_EQ(panel().popup->good_id, 8);
  EXPECT_TRUE(drawn("Поиск в Tarvik…"));
  // The field shows the good's code with the cursor after it: typing goes on from there.
  for (const char* key : {" ", "м", "о", "л", "о"}) {
    now_ += 50ms;
    type(key);
    EXPECT_EQ(queued(), 0u);
  }
  EXPECT_EQ(panel().popup->text, "K-8 моло");
  now_ += 299ms;
  pass();
  EXPECT_EQ(queued(), 0u);
  now_ += 1ms;
  pass();
  const auto search = catalog_action();
  ASSERT_TRUE(search);
  ASSERT_TRUE(std::holds_alternative<act::Search>(*search));
  EXPECT_EQ(std::get<act::Search>(*search).query, "K-8 моло");
  EXPECT_EQ(std::get<act::Search>(*search).good_id, 8);
  // While it is out, a new text waits for its answer.
  type("к");
  now_ += 1s;
  pass();
  EXPECT_EQ(queued(), 0u);
  catalog(ev::SearchResults{{}, "K-8 моло", 8});
  pass();
  const auto next = catalog_action();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<act::Search>(*next).query, "K-8 молок");
}

TEST_F(ProductsTabTest, EnterSearchesAtOnce) {
  open_tab(two_goods());
  click(field_of(8));
  type("!");
  press(ImGuiKey_Enter);
  const auto search = catalog_action();
  ASSERT_TRUE(search);
  EXPECT_EQ(std::get<act::Search>(*search).query, "K-8!");
  // The field has the focus again (it takes it in the pass after Enter's).
  pass();
  type("?");
  EXPECT_EQ(panel().popup->text, "K-8!?");
}

TEST_F(ProductsTabTest, ResultsLinkAndTheLinkedProductIsDisabled) {
  open_tab(two_goods());
  answered_popup_of_7();
  const DrawnWidget* linked = widget("7/0/Чай · C-7");
  const DrawnWidget* other = widget("7/1/Кофе · K-2");
  ASSERT_TRUE(linked);
  ASSERT_TRUE(other);
  EXPECT_FALSE(linked->enabled);
  EXPECT_TRUE(other->enabled);
  // The popup lies under the field, as wide.
  const DrawnWidget* field = field_of(7);
  ASSERT_TRUE(field);
  EXPECT_GE(other->min.y, field->max.y);
  EXPECT_LE(other->max.x, field->max.x);
  EXPECT_GE(other->min.x, field->min.x);

  // The popup takes the size of its content a pass late: the pass that drew
  // the answer asked for the next, and after it the popup holds the list.
  EXPECT_TRUE(popup_holds(*other) || shell_.repaints->now > asked_before_answer_);
  EXPECT_TRUE(settle());
  other = widget("7/1/Кофе · K-2");
  ASSERT_TRUE(other);
  EXPECT_TRUE(popup_holds(*other));

  click(other);
  const auto link = catalog_action();
  ASSERT_TRUE(link);
  ASSERT_TRUE(std::holds_alternative<act::Link>(*link));
  EXPECT_EQ(std::get<act::Link>(*link).product_id, 102u);
  EXPECT_EQ(std::get<act::Link>(*link).good_id, 7);
  EXPECT_TRUE(panel().busy);
  EXPECT_EQ(panel().links.at(7).product_id, 101u);  // until the worker confirms it

  // The saved settings come back: the popup closes and the row shows the new link.
  config::Settings saved = ready_settings();
  saved.mapping = {{7, {102, 202, "Кофе · K-2"}}};
  catalog(ev::LinksChanged{"Связь сохранена", saved});
  pass();
  EXPECT_FALSE(panel().popup);
  EXPECT_TRUE(widget("7/Кофе · K-2"));
  EXPECT_TRUE(drawn("Связь сохранена"));
}

TEST_F(ProductsTabTest, UnlinkFromThePopup) {
  open_tab(two_goods());
  answered_popup_of_7();
  click(widget("7/Снять связь"));
  const auto unlink = catalog_action();
  ASSERT_TRUE(unlink);
  ASSERT_TRUE(std::holds_alternative<act::Unlink>(*unlink));
  EXPECT_EQ(std::get<act::Unlink>(*unlink).good_id, 7);
  config::Settings saved = ready_settings();
  saved.auto_link_excluded = {7};
  catalog(ev::LinksChanged{"Связь снята", saved});
  pass();
  EXPECT_TRUE(field_of(7));
  EXPECT_TRUE(widget("7/Связь снята вручную"));
  EXPECT_TRUE(drawn("В каталоге 2 · Связано 0"));
}

TEST_F(ProductsTabTest, AClickOutsideClosesThePopup) {
  open_tab(two_goods());
  click(field_of(8));
  ASSERT_TRUE(panel().popup);
  click(field_of(8));  // inside: stays
  EXPECT_TRUE(panel().popup);
  click(drawn("Товар Ambrova"));
  EXPECT_FALSE(panel().popup);
  EXPECT_FALSE(drawn("Поиск в Tarvik…"));
  // Another row's field moves it there.
  click(field_of(8));
  click(widget("7/Изменить"));
  ASSERT_TRUE(panel().popup);
  EXPECT_EQ(panel().popup->good_id, 7);
}

TEST_F(ProductsTabTest, TheAutoLinkBoxAsksAndShowsTheSavedValue) {
  open_tab(two_goods());
  click(drawn("Автосвязка товаров"));
  const auto set = catalog_action();
  ASSERT_TRUE(set);
  ASSERT_TRUE(std::holds_alternative<act::SetAutoLink>(*set));
  EXPECT_TRUE(std::get<act::SetAutoLink>(*set).on);
  EXPECT_FALSE(panel().auto_link);
  pass();
  // Busy: the block is disabled and the fields take no text.
  EXPECT_FALSE(drawn("Автосвязка товаров")->enabled);
  EXPECT_FALSE(drawn("Загрузить товары")->enabled);
  EXPECT_TRUE(drawn("Загрузка…"));
  click(drawn("Автосвязка товаров"));
  EXPECT_EQ(queued(), 0u);
  click(field_of(8));
  EXPECT_FALSE(panel().popup);

  config::Settings saved = ready_settings();
  saved.auto_link_products = true;
  catalog(ev::LinksChanged{"Автосвязка включена. Ищем совпадения…", saved});
  pass();
  EXPECT_TRUE(panel().auto_link);
  EXPECT_TRUE(drawn("Автосвязка товаров")->enabled);
}

TEST_F(ProductsTabTest, TextsFromOutsideAreNeitherFormatsNorIdentifiers) {
  open_tab({good(7, "%s%n%d ##hidden", "C-7", {"460"}), good(8, "%s%n%d ##hidden", "K-8")});
  EXPECT_TRUE(widget("7/%s%n%d ##hidden"));
  EXPECT_TRUE(widget("8/%s%n%d ##hidden"));
  EXPECT_TRUE(field_of(8));
}

}  // namespace
}  // namespace desktop_test
