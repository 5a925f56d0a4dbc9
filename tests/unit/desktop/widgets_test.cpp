// The shared widgets: the text field's cap, the number fields' ranges,
// outside texts drawn as text, the embedded logos.

#include "app_fixture.hpp"
#include "desktop/logo.hpp"
#include "desktop/widgets.hpp"

#include <algorithm>
#include <set>
#include <span>

namespace {

using namespace desktop;
using desktop_test::draw_frame;
using desktop_test::Headless;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(TextField, KeepsTheFirst2048CharactersFedOrTyped) {
  Headless headless;
  std::string text = repeat("ж", 3000);
  draw_frame([&] { text_field("Имя", text, false); });
  EXPECT_TRUE(text == repeat("ж", 2048)) << text.size();

  // Typed into the focused field (its text selected, so replaced) past the limit.
  std::string typed = repeat("я", 10);
  draw_frame([&] {
    ImGui::SetKeyboardFocusHere();
    text_field("Поле", typed, true);
  });
  draw_frame([&] { text_field("Поле", typed, true); });  // the field takes the keyboard
  ImGui::GetIO().AddInputCharactersUTF8(repeat("ы", 3000).c_str());
  bool changed = false;
  draw_frame([&] { changed = text_field("Поле", typed, true); });
  EXPECT_TRUE(changed);
  EXPECT_TRUE(typed == repeat("ы", 2048)) << typed.size();
}

TEST(NumberField, NeverLeavesItsRange) {
  Headless headless;
  struct Row {
    std::int64_t value;
    std::int32_t lower;
    std::int32_t upper;
    std::int32_t kept;
  };
  for (const Row& row : {Row{-5, 0, 2'147'483'647, 0}, Row{5, 0, 2'147'483'647, 5},
                         Row{3'000'000'000, 0, 2'147'483'647, 2'147'483'647}, Row{7, 10, 20, 10}}) {
    EXPECT_EQ(clamp_number(row.value, row.lower, row.upper), row.kept) << row.value;
  }
  struct Row16 {
    std::int64_t value;
    std::uint16_t lower;
    std::uint16_t upper;
    std::uint16_t kept;
  };
  for (const Row16& row : {Row16{-1, 0, 65535, 0}, Row16{70000, 0, 65535, 65535},
                           Row16{1433, 1, 65535, 1433}, Row16{0, 1, 65535, 1}}) {
    EXPECT_EQ(clamp_number(row.value, row.lower, row.upper), row.kept) << row.value;
  }

  // A value outside the bounds is pulled in when the field draws it.
  std::int32_t partner = -40;
  std::uint16_t port = 0;
  draw_frame([&] {
    number_field("ID контрагента резерва", partner, 0, 2'147'483'647);
    number_field("Порт", port, 1, 65535, 1.0f);
  });
  EXPECT_EQ(partner, 0);
  EXPECT_EQ(port, 1);

  // Dragged far to the right: the 16-bit field stops at its upper bound.
  port = 65530;
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 field_min;
  draw_frame([&] {
    number_field("Порт", port, 1, 65535, 100.0f);
    field_min = ImGui::GetItemRectMin();
  });
  io.MousePos = {field_min.x + 5.0f, field_min.y + 5.0f};
  draw_frame([&] { number_field("Порт", port, 1, 65535, 100.0f); });
  io.MouseDown[0] = true;
  for (int step = 1; step <= 5; ++step) {
    io.MousePos.x += 200.0f;
    draw_frame([&] { number_field("Порт", port, 1, 65535, 100.0f); });
  }
  io.MouseDown[0] = false;
  draw_frame([&] { number_field("Порт", port, 1, 65535, 100.0f); });
  EXPECT_EQ(port, 65535);
}

TEST(Labels, OutsideTextIsDrawnAsItIs) {
  Headless headless;
  WidgetRecord record;
  const std::string format_like = "%s %n %d ##id ###x";
  float drawn_width = 0.0f;
  draw_frame([&] {
    const WidgetRecording recording(&record);
    label(format_like);
    drawn_width = ImGui::GetItemRectSize().x;
  });
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].text, format_like);
  EXPECT_FLOAT_EQ(drawn_width, ImGui::CalcTextSize(format_like.c_str()).x);
}

// The colours of every vertex of the last rendered pass.
std::set<ImU32> drawn_colours() {
  std::set<ImU32> colours;
  for (const ImDrawList* list : std::span(ImGui::GetDrawData()->CmdLists,
                                          static_cast<std::size_t>(ImGui::GetDrawData()->CmdListsCount))) {
    for (const ImDrawVert& vertex : list->VtxBuffer) colours.insert(vertex.col);
  }
  return colours;
}

// Two rows that each draw a button with one label: the record names each by
// its row, and pressing the second reaches only the second.
TEST(IdScope, TheButtonOfOneRowIsNamedAndPressedByItsRow) {
  Headless headless;
  WidgetRecord record;
  std::vector<int> pressed;
  const auto rows = [&] {
    record.clear();
    const WidgetRecording recording(&record);
    for (const int row : {7, 8}) {
      const IdScope scope(row);
      if (plain_button("Связать")) pressed.push_back(row);
    }
  };
  draw_frame(rows);
  const auto second = std::ranges::find(record, std::string("8/Связать"), &DrawnWidget::id);
  ASSERT_NE(second, record.end());
  EXPECT_EQ(second->text, "Связать");
  EXPECT_EQ(std::ranges::count(record, std::string("7/Связать"), &DrawnWidget::id), 1);

  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = {(second->min.x + second->max.x) / 2.0f, (second->min.y + second->max.y) / 2.0f};
  draw_frame(rows);
  io.MouseDown[0] = true;
  draw_frame(rows);
  io.MouseDown[0] = false;
  draw_frame(rows);
  EXPECT_EQ(pressed, std::vector<int>{8});
}

// A plain button: the inactive look of the visuals (white, the 1-point
// border) and the shared height of 32 points.
TEST(PlainButton, IsWhiteWithTheBorderAndTheSharedHeight) {
  Headless headless;
  install_visuals(ImGui::GetStyle());
  ImVec2 size;
  draw_frame([&] {
    plain_button("Выйти");
    size = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(size.y, 32.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameBorderSize, 1.0f);
  const std::set<ImU32> colours = drawn_colours();
  EXPECT_TRUE(colours.contains(ImGui::GetColorU32(palette::white)));
  EXPECT_TRUE(colours.contains(ImGui::GetColorU32(palette::border)));
  ImGuiStyle toolkit;
  ImGui::StyleColorsLight(&toolkit);
  EXPECT_FALSE(colours.contains(ImGui::GetColorU32(toolkit.Colors[ImGuiCol_Button])))
      << "not the toolkit's light blue";
}

// Inside a card the frame ends at the card's inner edge, not at the window's.
TEST(InputFrame, InsideACardEndsAtItsInnerEdge) {
  Headless headless;
  ImVec2 card_min;
  ImVec2 card_max;
  ImVec2 frame_max;
  draw_frame([&] {
    card("Карточка", [&] {
      input_frame([] { ImGui::Dummy({120.0f, 28.0f}); });
      frame_max = ImGui::GetItemRectMax();
    });
    card_min = ImGui::GetItemRectMin();
    card_max = ImGui::GetItemRectMax();
  });
  EXPECT_LT(frame_max.x, card_max.x);
  EXPECT_GT(frame_max.x, card_min.x + 120.0f);
}

// The frame sits around the row with its own margins, as wide as the space given.
TEST(InputFrame, MarginsAroundTheRow) {
  Headless headless;
  ImVec2 row_min;
  ImVec2 row_max;
  ImVec2 frame_min;
  ImVec2 frame_max;
  float space = 0.0f;
  draw_frame([&] {
    space = ImGui::GetContentRegionAvail().x;
    input_frame([&] {
      ImGui::Dummy({120.0f, 28.0f});
      row_min = ImGui::GetItemRectMin();
      row_max = ImGui::GetItemRectMax();
    });
    frame_min = ImGui::GetItemRectMin();
    frame_max = ImGui::GetItemRectMax();
  });
  EXPECT_FLOAT_EQ(row_min.x - frame_min.x, 14.0f);
  EXPECT_FLOAT_EQ(row_min.y - frame_min.y, 8.0f);
  EXPECT_FLOAT_EQ(frame_max.y - row_max.y, 8.0f);
  EXPECT_FLOAT_EQ(frame_max.x - frame_min.x, space);
  // Its fill is white and its border the inactive border colour.
  const std::set<ImU32> colours = drawn_colours();
  EXPECT_TRUE(colours.contains(ImGui::GetColorU32(palette::white)));
  EXPECT_TRUE(colours.contains(ImGui::GetColorU32(palette::border)));
}

TEST(Logos, TheEmbeddedImagesDecodeAndBrokenBytesAreRefused) {
  auto tarvik = decode_png(tarvik_logo_png());
  ASSERT_TRUE(tarvik);
  EXPECT_EQ(tarvik->pixels.size(), static_cast<std::size_t>(tarvik->width) * tarvik->height * 4);
  ASSERT_TRUE(decode_png(ambrova_logo_png()));

  std::vector<unsigned char> broken(tarvik_logo_png().begin(), tarvik_logo_png().end());
  broken.resize(24);  // the signature and a cut header
  auto refused = decode_png(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Не удалось загрузить изображение");
}

// Each logo holds twice the pixels of the size it is drawn at.
TEST(Logos, TheImagesHoldTwicePixelsOfTheirDrawnSize) {
  auto tarvik = decode_png(tarvik_logo_png());
  auto ambrova = decode_png(ambrova_logo_png());
  ASSERT_TRUE(tarvik);
  ASSERT_TRUE(ambrova);
  EXPECT_EQ(tarvik->width, static_cast<int>(2.0f * tarvik_logo_width));
  EXPECT_EQ(tarvik->height, static_cast<int>(2.0f * tarvik_logo_height));
  EXPECT_EQ(ambrova->width, static_cast<int>(2.0f * ambrova_logo_width));
  // The corners around the artwork are clear, the window's panel shows there.
  for (const auto* image : {&*tarvik, &*ambrova}) {
    EXPECT_EQ(image->pixels[3], 0u);
    EXPECT_EQ(image->pixels[image->pixels.size() - 1], 0u);
  }
}

}  // namespace
