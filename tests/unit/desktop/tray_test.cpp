// The tray's icon colouring, tooltip, identifier and menu.

#include <gtest/gtest.h>

#include <unistd.h>

#include "fakes/fake_shell.hpp"
#include "fakes/fake_status_item.hpp"
#include "tray/tray.hpp"

namespace {

// A 64 by 64 image, 16384 bytes of RGBA, with the given pixel first and the rest zero, so a test
// needs to look at the first four bytes only.
platform::RgbaImage one_pixel_icon(std::array<std::uint8_t, 4> pixel) {
  platform::RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  std::copy(pixel.begin(), pixel.end(), image.pixels.begin());
  return image;
}

TEST(TrayIcon, WarningColouringTurnsBluePartsRed) {
  struct Row {
    std::array<std::uint8_t, 4> in;
    std::array<std::uint8_t, 4> warning;
  };
  // The changed rows fit a third of the old red added to 205, 50 and 65. Red 10 gives 3, hence
  // 208, 53, 68; red 230 gives 76, hence 281 capped at 255, then 126 and 141. The old green plays
  // no part.
  const Row rows[] = {
      {{10, 200, 240, 255}, {208, 53, 68, 255}},
      {{200, 210, 215, 255}, {200, 210, 215, 255}},   // blue not above red + 20
      {{230, 0, 255, 128}, {255, 126, 141, 128}},     // new red capped at 255; alpha kept
      {{250, 0, 255, 255}, {250, 0, 255, 255}},       // red + 20 capped at 255: not above
      {{0, 0, 20, 255}, {0, 0, 20, 255}},
      {{0, 0, 21, 0}, {205, 50, 65, 0}},
  };
  for (const Row& row : rows) {
    // True leaves the pixel as it came, false applies the warning colours.
    auto active = tray::icon(one_pixel_icon(row.in), true);
    auto warning = tray::icon(one_pixel_icon(row.in), false);
    ASSERT_TRUE(active && warning);
    EXPECT_TRUE(std::equal(row.in.begin(), row.in.end(), active->pixels.begin()));
    EXPECT_TRUE(std::equal(row.warning.begin(), row.warning.end(), warning->pixels.begin()))
        << int(warning->pixels[0]) << "," << int(warning->pixels[1]) << ","
        << int(warning->pixels[2]);
  }
  // 32 * 32 * 4 is 4096, so the buffer does match its dimensions: the image is refused for not
  // being 64 by 64.
  EXPECT_EQ(tray::icon(platform::RgbaImage{32, 32, std::vector<std::uint8_t>(4096)}, true)
                .error()
                .message,
            "Не удалось загрузить значок Tarvik");
  EXPECT_EQ(tray::icon(true)->pixels.size(), 16384u);
}

TEST(TrayTooltip, CutsTo100Characters) {
  std::string status;
  for (int i = 0; i < 150; ++i) status += "ё";
  const std::string tooltip = tray::tooltip(status);
  // This prefix has 19 characters, which leaves 81 of the 100 for the status. The dot and the
  // letter take two bytes each in UTF-8, so the cut has to count characters.
  std::string expected = "Tarvik.Connector · ";
  for (int i = 0; i < 81; ++i) expected += "ё";
  EXPECT_EQ(tooltip, expected);
  EXPECT_EQ(tray::tooltip("Ожидает обмена"), "Tarvik.Connector · Ожидает обмена");
}

TEST(Tray, ShowsItsItemAndTakesMenuClicksInOrder) {
  fakes::FakeStatusItemHost host;
  fakes::FakeShell shell;
  auto first = tray::Tray::create(host, shell.repaint());
  ASSERT_TRUE(first);
  const auto& spec = host.shown->spec;
  const std::string pid = std::to_string(::getpid());
  ASSERT_TRUE(first->id().starts_with(pid + "-"));
  // Other trays may have been made earlier in this process, so the number is read from the id and
  // not assumed to be 1.
  const int number = std::stoi(first->id().substr(pid.size() + 1));
  EXPECT_GE(number, 1);
  EXPECT_EQ(spec.id, first->id());
  EXPECT_EQ(spec.title, "Tarvik.Connector");
  EXPECT_EQ(spec.tooltip, "Tarvik.Connector/0.0.2 · Ожидает обмена");
  EXPECT_EQ(spec.icon.pixels, tray::icon(false)->pixels);
  ASSERT_EQ(spec.menu.size(), 3u);
  EXPECT_EQ(spec.menu[0].text, "Вход в Tarvik");
  EXPECT_EQ(spec.menu[1].text, "Обмен сейчас");
  EXPECT_FALSE(spec.menu[1].enabled);
  EXPECT_EQ(spec.menu[2].text, "Выход");

  // Clicks on items 2, 0 and 1 must come back as Quit, Open and ExchangeNow, in the order clicked.
  // The unknown identifier between them asks for a repaint but adds no action: four repaints,
  // three actions.
  host.click(2);
  host.click(0);
  host.shown->on_menu("another-item");
  host.click(1);
  EXPECT_EQ(shell.repaints->now, 4);
  EXPECT_EQ(first->take_actions(),
            (std::vector<tray::Action>{tray::Action::Quit, tray::Action::Open,
                                       tray::Action::ExchangeNow}));
  // Taking the actions empties the queue, so a click is not handled twice.
  EXPECT_TRUE(first->take_actions().empty());

  // Signing in changes the shown item itself: the first entry gets another text and the exchange
  // entry becomes enabled.
  first->set_signed_in(true);
  EXPECT_EQ(host.shown->spec.menu[0].text, "Открыть Tarvik.Connector");
  EXPECT_TRUE(host.shown->spec.menu[1].enabled);

  // The next tray of the process takes the next number.
  auto second = tray::Tray::create(host, shell.repaint());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id(), pid + "-" + std::to_string(number + 1));

  host.refuse = true;
  EXPECT_EQ(tray::Tray::create(host, shell.repaint()).error().message,
            "Не удалось создать значок Tarvik в трее");
}

TEST(Tray, EachFailureOfTheHostHasItsOwnMessage) {
  fakes::FakeShell shell;
  struct Row {
    const char* name;
    bool refuse_menu;
    bool refuse_item;
    const char* message;
  };
  const Row rows[] = {
      {"no menu", true, false, "Не удалось создать меню трея"},
      {"no place for the item", false, true, "Не удалось создать значок Tarvik в трее"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host for each row, with one refusal set at a time, so that the message can be traced
    // to the step that failed.
    fakes::FakeStatusItemHost host;
    host.refuse_menu = row.refuse_menu;
    host.refuse = row.refuse_item;
    auto made = tray::Tray::create(host, shell.repaint());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, row.message);
  }
}

}  // namespace
