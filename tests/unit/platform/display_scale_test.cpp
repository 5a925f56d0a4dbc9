/*
 * Checks how a scale factor and a resolution combine into the scales for layout, framebuffer and
 * font pixels, and that denser fonts keep their sizes in points. The first test is a table of
 * plain numbers; the second loads one face twice per round into a fresh ImGui context and compares
 * the text measured in the two rounds.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/display_scale.hpp"
#include "platform/shell.hpp"
#include "unit/platform/imgui_frames.hpp"

namespace {

TEST(DisplayScaleTest, FontPixelsAndFramebufferFollowTheScaleFactorAndResolution) {
  struct Row {
    int factor;
    double dpi;
    float logical;
    float framebuffer;
    float font_pixels;  // of a 15-point face
  };
  // The logical scale is dpi / 96 and the factor multiplies it: 192 dpi with factor 2 gives 2 x 2
  // = 4, so 15 points take 60 pixels.
  const std::vector<Row> rows{
      {1, 96.0, 1.0f, 1.0f, 15.0f},  {2, 96.0, 1.0f, 2.0f, 30.0f},
      {1, 192.0, 2.0f, 2.0f, 30.0f}, {2, 192.0, 2.0f, 4.0f, 60.0f},
      {1, 120.0, 1.25f, 1.25f, 18.75f},
      {1, -1.0, 1.0f, 1.0f, 15.0f},  // no resolution set: 96
      {0, 96.0, 1.0f, 1.0f, 15.0f},  // no factor yet: 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "factor " << row.factor << ", " << row.dpi << " dpi");
    const platform::DisplayScale scale = platform::display_scale(row.factor, row.dpi);
    EXPECT_FLOAT_EQ(scale.logical, row.logical);
    EXPECT_FLOAT_EQ(scale.framebuffer(), row.framebuffer);
    EXPECT_FLOAT_EQ(scale.font_pixels(15.0f), row.font_pixels);
  }
}

// Faces rasterised at twice the pixels still measure in points.
TEST(DisplayScaleTest, FacesAtMorePixelsKeepTheirSizesInPoints) {
  std::ifstream file(TARVIK_TEST_FONT_FILE, std::ios::binary);
  const std::vector<unsigned char> ttf{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(ttf.empty());
  std::vector<ImVec2> sizes;
  for (const float pixels_per_point : {1.0f, 2.0f}) {
    SCOPED_TRACE(pixels_per_point);
    platform_test::ImGuiFrames frames;
    ASSERT_TRUE(platform::add_fonts({{ttf, 15.0f}, {ttf, 29.0f}}, pixels_per_point));
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The context starts with the default font in its atlas, so a count of 2 shows that
    // add_fonts() replaces it.
    ASSERT_EQ(atlas.Fonts.Size, 2);
    EXPECT_FLOAT_EQ(atlas.Fonts[0]->FontSize, 15.0f * pixels_per_point);
    EXPECT_FLOAT_EQ(atlas.Fonts[1]->FontSize, 29.0f * pixels_per_point);
    frames.pass([&] {
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.0f);
      sizes.push_back(ImGui::CalcTextSize("Авторизация в Tarvik"));
    });
  }
  ASSERT_EQ(sizes.size(), 2u);
  // Glyph widths may round differently at the two densities, hence the slack.
  EXPECT_NEAR(sizes[1].x, sizes[0].x, 1.5f);
  EXPECT_FLOAT_EQ(sizes[1].y, sizes[0].y);
}

}  // namespace
