// The shipped board fonts through fontconfig and Pango, against the font file's own metrics.
#include "canvas/painting/board_fonts.h"

#include <gtest/gtest.h>
#include <harfbuzz/hb.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "app/log/log.h"
#include "canvas/painting/oscal_painter.h"

namespace plumo::canvas {
namespace {

const std::string kFonts = PLUMO_BOARD_FONT_DIR;

// The text's advance at `px` as HarfBuzz shapes it straight from the TTF.
double shapedWidth(const std::string& file, const std::string& text, double px) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  EXPECT_NE(blob, nullptr) << file;
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.c_str(), -1, 0, -1);
  // HarfBuzz needs a direction and a script before it can shape; both are guessed from the text
  // here.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  double units = 0;
  for (unsigned i = 0; i < count; ++i) units += pos[i].x_advance;
  // A new HarfBuzz font is scaled to the face's units per em, so the sum is in font units. With
  // 1000 units per em, 2500 units at 24 px would be 2500 × 24 / 1000 = 60.
  double width = units * px / hb_face_get_upem(face);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return width;
}

double boardWidth(const std::string& text, double px) {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = boardTextLayout(context, text, "", px, 400, false, 0, "left");
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  g_object_unref(context);
  // Pango measures in 1/PANGO_SCALE of a unit. The logical width follows the advances, as the
  // HarfBuzz sum does; the ink width would leave out the space at both ends.
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

TEST(BoardFonts, CaveatFromTheAssetsSetsBoardTextWidths) {
  ASSERT_TRUE(registerBoardFonts(kFonts));
  double reference = shapedWidth(kFonts + "/Caveat-Regular.ttf", "Hello, world", 24);
  // A floor under the reference, so that two widths near zero cannot pass as equal.
  EXPECT_GT(reference, 60);
  EXPECT_NEAR(boardWidth("Hello, world", 24), reference, 1.0);
}

TEST(BoardFonts, AbsentFamiliesDrawInTheirNamedStandInAndSaySoOnce) {
  std::vector<std::string> lines;
  // The sink holds `lines` by reference, so it has to be reset before the test's locals go.
  app::Log::setSink([&](const app::LogRecord& r) {
    if (r.tag == "Fonts") lines.push_back(r.msg);
  });
  ASSERT_TRUE(registerBoardFonts(kFonts));
  struct Case {
    const char* requested;
    bool complex;
    const char* drawn;
  } cases[] = {
      {"Caveat", false, "Caveat"},
      {"Neythal", true, "Lohit Tamil"},
      {"Neythal", false, "Lohit Tamil"},
      {"Lohit Tamil", true, "Lohit Tamil"},
      {"No Such Board Face", false, "Caveat"},
      {"No Such Board Face", true, "Lohit Tamil"},
      {"sans-serif", false, "sans-serif"},
  };
  // Each of the two absent names is asked for four times, twice in each pass, yet only one line
  // for each may be logged.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) EXPECT_EQ(boardFamily(c.requested, c.complex), c.drawn) << c.requested;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "board font \"Neythal\" is not installed; drawing in \"Lohit Tamil\"");
  EXPECT_NE(lines[1].find("No Such Board Face"), std::string::npos);

  PangoFontDescription* d = boardFontDescription("வட்டம்", "", 20, 400, false);
  // Pango reads a comma-separated family as a list in order of preference, so a glyph the first
  // face lacks can come from a later one.
  EXPECT_STREQ(pango_font_description_get_family(d), "Lohit Tamil,Noto Sans Tamil,Noto Sans Devanagari");
  pango_font_description_free(d);
  app::Log::resetSink();
}

}  // namespace
}  // namespace plumo::canvas
