// The tutor's marks on a page: placed on the recognised row they name, drawn as the foreground ink.
#include <gtest/gtest.h>

#include "canvas/page/canvas_page_state.h"
#include "canvas/page/tutor_page_context.h"
#include "tests/canvas/golden.h"

namespace plumo::canvas {
namespace {

using app::BrushTool;
using app::TutorMark;
using app::TutorMarkKind;

// "the big cat" on page 0, strokes 40, 12 and 33: row p0r12, 30 high from y 300.
bridge::RecognitionDto theBigCat() {
  bridge::RecognitionDto row;
  row.x = 100, row.y = 300, row.width = 300, row.height = 30;
  row.text = "the big cat";
  row.words = {{"the", 100, 302, 40, 26}, {"big", 150, 302, 60, 26}, {"cat", 220, 302, 60, 26}};
  // The smallest id, 12, is neither first nor last, so a row id taken from either end of the list
  // would come out as p0r40 or p0r33 and fail the tests.
  row.strokeIds = {40, 12, 33};
  return row;
}

// Same place and words as the named row, but with no stroke ids there is nothing to build a row id
// from, so no mark can refer to it. The tests use it to pad the list of rows.
bridge::RecognitionDto unnamedRow() {
  bridge::RecognitionDto row = theBigCat();
  row.strokeIds.clear();
  return row;
}

TEST(RowIdFor, PageAndSmallestStrokeId) {
  EXPECT_EQ(rowIdFor(theBigCat(), 0), "p0r12");
  EXPECT_EQ(rowIdFor(theBigCat(), 3), "p3r12");
  EXPECT_EQ(rowIdFor(unnamedRow(), 0), std::nullopt);
}

struct Loads {
  std::vector<int> pages;
  // The loader only notes the page and brings no rows; each test passes the rows in itself. It
  // captures this, so the Loads object must stay in place for as long as the loader is used.
  TutorMarkStrokes::RowsLoader loader() {
    return [this](int page) { pages.push_back(page); };
  }
};

TEST(TutorMarkStrokes, MarksOfThePageOnTheirRowsInTheirInk) {
  // The unnamed row comes first, so finding p0r12 has to get past a row that has no id.
  std::vector<bridge::RecognitionDto> rows = {unnamedRow(), theBigCat()};
  std::vector<TutorMark> marks = {{"p0r12", TutorMarkKind::highlight, "big cat"},
                                  {"p1r12", TutorMarkKind::circle, ""},  // another page
                                  {"p0r99", TutorMarkKind::tick, ""},   // no such row
                                  {"p0r12", TutorMarkKind::cross, ""},
                                  {"p0r12", TutorMarkKind::underline, ""}};
  Loads loads;
  TutorMarkStrokes cache;
  // Two of the five marks drop out, for page 1 and for row 99. The other three give 1 + 2 + 1
  // strokes, in the order of the marks.
  auto list = cache.forPage(0, marks, &rows, loads.loader());
  ASSERT_EQ(list->size(), 4u);  // highlight, the cross's two bars, underline
  struct Want {
    BrushTool tool;
    uint32_t color;
  } want[] = {{BrushTool::highlighter, kTutorHighlightColor},
              {BrushTool::pen, kTutorLineColor},
              {BrushTool::pen, kTutorLineColor},
              {BrushTool::pen, kTutorLineColor}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*list)[i]->tool, want[i].tool) << i;
    EXPECT_EQ((*list)[i]->color, want[i].color) << i;
    // The highlight's stroke is at full opacity too, so the see-through tint checked in the paint
    // test further down does not come from this field.
    EXPECT_EQ((*list)[i]->opacity, 1) << i;
  }
  // The highlight spans "big cat" only; the underline the whole row.
  EXPECT_DOUBLE_EQ((*list)[0]->points.front().x, 150);
  // "big" starts at 150 and "cat" ends at 220 + 60 = 280.
  EXPECT_DOUBLE_EQ((*list)[0]->points.back().x, 280);
  // The stroke runs through the middle of the words: 302 + 26 / 2 = 315.
  EXPECT_DOUBLE_EQ((*list)[0]->points.front().y, 315);
  EXPECT_DOUBLE_EQ((*list)[3]->points.front().x, 100);
  EXPECT_DOUBLE_EQ((*list)[3]->points.back().x, 400);
  // The page's rows were at hand, so nothing is asked for, even though p0r99 matched none of them.
  EXPECT_TRUE(loads.pages.empty());
  EXPECT_TRUE(cache.forPage(2, marks, nullptr, loads.loader())->empty());  // no marks there, no load
  EXPECT_TRUE(loads.pages.empty());
}

TEST(TutorMarkStrokes, SameListWhileMarksAndRowCountStay) {
  std::vector<bridge::RecognitionDto> rows = {theBigCat()};
  std::vector<TutorMark> marks = {{"p0r12", TutorMarkKind::underline, "big"}};
  Loads loads;
  TutorMarkStrokes cache;
  auto first = cache.forPage(0, marks, &rows, loads.loader());
  EXPECT_EQ(cache.forPage(0, marks, &rows, loads.loader()), first);

  // The mark is edited in place: the vector keeps its address and size, so only a comparison of
  // the marks' contents can notice the change. A cache that went by count would still show the
  // underline at "big".
  marks[0].phrase = "cat";
  auto phrased = cache.forPage(0, marks, &rows, loads.loader());
  EXPECT_NE(phrased, first);
  EXPECT_DOUBLE_EQ((*phrased)[0]->points.front().x, 220);

  // No mark can name the added row, so the strokes come out where they were; the new row count
  // alone is enough to give a new list.
  rows.push_back(unnamedRow());
  auto moreRows = cache.forPage(0, marks, &rows, loads.loader());
  EXPECT_NE(moreRows, phrased);
  EXPECT_EQ(cache.forPage(0, marks, &rows, loads.loader()), moreRows);
}

// A null row list means the page is not loaded yet, an empty one that it was loaded and has no
// rows. Without the limit of one request per set of marks, a load that finds nothing would notify,
// rebuild and load again without end.
TEST(TutorMarkStrokes, APageWithoutRowsAsksForThemOncePerMarks) {
  std::vector<bridge::RecognitionDto> none;
  std::vector<TutorMark> marks = {{"p3r118", TutorMarkKind::tick, ""}};
  Loads loads;
  TutorMarkStrokes cache;
  EXPECT_TRUE(cache.forPage(3, marks, nullptr, loads.loader())->empty());
  EXPECT_EQ(loads.pages, std::vector<int>{3});
  // The load finds nothing and notifies; the rebuild does not ask again for the same marks.
  EXPECT_TRUE(cache.forPage(3, marks, &none, loads.loader())->empty());
  EXPECT_EQ(loads.pages.size(), 1u);
  marks.push_back({"p3r120", TutorMarkKind::cross, ""});
  cache.forPage(3, marks, nullptr, loads.loader());
  EXPECT_EQ(loads.pages, (std::vector<int>{3, 3}));
}

TEST(TutorMarkStrokes, AHighlightTintsTheMarkedWordsOnThePage) {
  CanvasPageState state([](const std::vector<RawSample>&, double, double) { return std::vector<app::SP>{}; },
                        [] { return int64_t{0}; }, []() -> std::shared_ptr<const InkProgram> { return nullptr; });
  state.start({});
  state.layout(384, 600, 0, 0);
  const PageGeometry& g = state.geometry();
  // The pixel positions read below rest on this scale: page point (215, 320) lands on pixel (107,
  // 160).
  ASSERT_DOUBLE_EQ(g.scale, 0.5);

  std::vector<bridge::RecognitionDto> rows = {theBigCat()};
  std::vector<TutorMark> marks = {{"p0r12", TutorMarkKind::highlight, "big cat"}};
  TutorMarkStrokes cache;
  auto list = cache.forPage(0, marks, &rows, {});
  app::StrokeList ink;
  // The ink list is empty, so the foreground has only the tutor's marks to draw.
  PageLayers layers = state.pageLayers(0, ink, *list, app::BrushConfig{}, 1, {});
  ASSERT_TRUE(layers.foreground);

  int w = static_cast<int>(g.pageWidth), h = static_cast<int>(g.pageHeight);
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_t* cr = cairo_create(img.get());
  // The paper has to be down first, because the highlight blends with what is already on the
  // surface.
  layers.background.paint(cr, w, h);
  layers.foreground->paint(cr, w, h);
  cairo_destroy(cr);

  // Over "big cat" (page 215, 320) the highlight multiplies the paper; over "the" it is paper.
  auto tinted = [](int paper, int ink) {
    // The weight is 0x66 / 255 = 0.4. For blue, paper 221 and ink 69 give 221 × (0.6 + 0.4 × 69 /
    // 255), about 157, the largest shift of the three channels.
    double a = 0x66 / 255.0;
    return int(std::lround(paper * (1 - a + a * ink / 255.0)));
  };
  // Pixel (60, 160) is page (120, 320), inside "the", which runs from 100 to 140.
  uint32_t over = testing::pixelAt(img.get(), 107, 160), beside = testing::pixelAt(img.get(), 60, 160);
  EXPECT_NEAR(int((over >> 16) & 0xFF), tinted(0xF1, 0xF6), 2);
  EXPECT_NEAR(int((over >> 8) & 0xFF), tinted(0xEB, 0xC4), 2);
  EXPECT_NEAR(int(over & 0xFF), tinted(0xDD, 0x45), 2);
  EXPECT_EQ(beside, kPaperColor);
  EXPECT_EQ(testing::compareWithGolden(img.get(), "page_tutor_highlight"), "");
  state.stop();
}

TEST(PageOverlays, TheWhiteboardLiesBetweenDebugAndLasso) {
  CanvasPageState state([](const std::vector<RawSample>&, double, double) { return std::vector<app::SP>{}; },
                        [] { return int64_t{0}; }, []() -> std::shared_ptr<const InkProgram> { return nullptr; });
  state.start({});
  std::vector<std::string> order;
  std::vector<bridge::RecognitionDto> rows = {theBigCat()};
  auto named = [&](const char* what) { return OverlayPainter([&order, what](cairo_t*, double, double) { order.push_back(what); }); };
  // The lasso is handed in before the whiteboard but painted after it, so the stacking comes from
  // pageLayers and not from the order of these inputs.
  PageOverlayInputs in{true, &rows, "set-a", named("lasso"), named("whiteboard")};
  app::StrokeList none;
  PageLayers layers = state.pageLayers(0, none, none, app::BrushConfig{}, 1, in);
  ASSERT_TRUE(layers.overlay);
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10));
  cairo_t* cr = cairo_create(img.get());
  (*layers.overlay)(cr, 10, 10);
  cairo_destroy(cr);
  EXPECT_EQ(order, (std::vector<std::string>{"whiteboard", "lasso"}));  // after the debug boxes
  state.stop();
}

}  // namespace
}  // namespace plumo::canvas
