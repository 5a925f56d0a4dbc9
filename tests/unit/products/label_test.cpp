/*
 * Builds products with chosen fields and checks the text that label() makes of them: title, code,
 * colour and size joined with a middle dot, blank parts left out, control characters removed and
 * the length held to 120 bytes. The cases sit in one table, and a failing row is reported under
 * its name.
 */
#include <gtest/gtest.h>

#include "products/catalog.hpp"

namespace {

using products::Model;
using products::RemoteProduct;
using products::View;

RemoteProduct named(std::string name) {
  RemoteProduct product;
  product.id = 1;
  product.name = std::move(name);
  return product;
}

TEST(Label, PartsTrimmedJoinedAndCut) {
  RemoteProduct full = named("  Чай зелёный \t");
  full.article = " GT-1 ";
  full.view = View{" белый ", Model{"Модель", "M-1"}};
  full.size = " 100 г\u00A0";

  RemoteProduct bare;

  // A name of blanks is not the same as no name: this product gives an empty label, while bare,
  // whose name was never set, gives the fallback word.
  RemoteProduct blank_titles = named("   ");
  blank_titles.view = View{std::nullopt, Model{" ", std::nullopt}};

  RemoteProduct model_code = named("Кофе");
  model_code.article = "  ";
  model_code.view = View{std::nullopt, Model{std::nullopt, " M-7 "}};

  RemoteProduct model_title;
  model_title.view = View{std::nullopt, Model{" Серия ", std::nullopt}};
  model_title.size = "XL";

  // "Ж" is two bytes: after 118 letters it ends at byte 120, after 119 at byte 121.
  const std::string letters118(118, 'a');
  const std::string letters119(119, 'a');

  // The cut comes before control characters are removed: 60 letters, a tab and 59 more letters
  // fill the 120 bytes, so the label keeps 119 letters.
  const struct {
    const char* name;
    RemoteProduct product;
    std::string label;
  } cases[] = {
      {"four parts in order", full, "Чай зелёный · GT-1 · белый · 100 г"},
      {"nothing named", bare, "Товар"},
      {"blank name and blank model name", blank_titles, ""},
      {"model article as the code", model_code, "Кофе · M-7"},
      {"model name as the title", model_title, "Серия · XL"},
      {"130 Latin letters", named(std::string(130, 'x')), std::string(120, 'x')},
      {"two-byte letter ending at byte 120", named(letters118 + "Жz"), letters118 + "Ж"},
      {"two-byte letter ending at byte 121", named(letters119 + "Ж"), letters119},
      {"a tab inside a name counts", named(std::string(60, 'a') + "\t" + std::string(70, 'b')),
       std::string(60, 'a') + std::string(59, 'b')},
      {"line break and C1 controls dropped", named("a\nb\u0085c\u0090d"), "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.product.label(), c.label);
  }
}

}  // namespace
