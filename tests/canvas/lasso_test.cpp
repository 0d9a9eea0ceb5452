// Lasso selection without a display: the hit rule, the selection's life from lasso to move and
// copy, and the painter's colours and widths read back from pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "canvas/strokes/lasso.h"

namespace plumo::canvas {
namespace {

// The fixture plays the page and hub around a LassoSelection: stroke lists sit in a map that the
// selection reads through a callback, and tests feed it points with start, update and end. A first
// gesture closes a lasso and selects strokes by their index in the list; a later press close to a
// selected stroke becomes a drag, whose end returns a move. The selection does not edit the lists,
// so each test applies the returned move or copies itself, and calls moved after a move. The last
// test paints onto an image surface and checks single pixels.
app::StrokeRef strokeAt(std::vector<app::SP> pts) {
  app::CommittedStroke s;
  s.points = std::move(pts);
  return app::makeStroke(std::move(s));
}

class LassoTest : public ::testing::Test {
 protected:
  // The callback hands out the live list, so later edits to pages are seen at once. As pages is
  // declared after lasso, it is not built yet here, and the callback must not run before the
  // fixture is complete.
  LassoSelection lasso{[this](int page) -> const app::StrokeList& { return pages[page]; }};
  std::map<int, app::StrokeList> pages;

  // Needs at least one point. The first must not lie close to a selected stroke, or the press
  // would start a drag instead of a lasso.
  void draw(std::vector<LassoPoint> pts, int page = 0) {
    lasso.start(PageHit{page, pts[0].x, pts[0].y});
    for (size_t i = 1; i < pts.size(); ++i) lasso.update(PageHit{page, pts[i].x, pts[i].y});
    EXPECT_FALSE(lasso.end());
  }
  // Applies a move the way the hub does: the moved strokes at the end of the list.
  void applyMove(const MoveSelection& m) {
    app::StrokeList& list = pages[m.page];
    app::StrokeList kept, moved;
    for (size_t i = 0; i < list.size(); ++i) {
      // Indices refer to the list before the move. An index past its end matches nothing and is
      // ignored.
      bool in = std::find(m.indices.begin(), m.indices.end(), static_cast<int>(i)) != m.indices.end();
      (in ? moved : kept).push_back(in ? app::makeStroke(list[i]->shiftedBy(m.dx, m.dy)) : list[i]);
    }
    // With indices 0 and 2 of three strokes the order becomes old 1, 0, 2, so the moved ones end
    // up at 1 and 2.
    kept.insert(kept.end(), moved.begin(), moved.end());
    list = kept;
  }
};

TEST(LassoHit, EvenOddRuleAndTooShortLassos) {
  LassoPath square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(pointInPolygon({5, 5}, square));
  EXPECT_FALSE(pointInPolygon({15, 5}, square));
  // The slanted edge is x + y = 10: (2, 2) sums to 4 and is inside, (8, 8) sums to 16 and is
  // outside.
  LassoPath triangle{{0, 0}, {10, 0}, {0, 10}};
  EXPECT_TRUE(pointInPolygon({2, 2}, triangle));
  EXPECT_FALSE(pointInPolygon({8, 8}, triangle));
  app::CommittedStroke crossing;
  crossing.points = {{-50, 5, 1}, {-20, 5, 1}, {5, 5, 1}, {60, 5, 1}};
  EXPECT_TRUE(strokeInLasso(crossing, square));  // one point inside is enough
  EXPECT_FALSE(strokeInLasso(crossing, {{0, 0}, {10, 10}}));
}

TEST_F(LassoTest, TwoPointsSelectNothingAndThreeMakeATriangle) {
  pages[0] = {strokeAt({{20, 20, 1}})};
  draw({{0, 0}, {100, 0}});
  EXPECT_TRUE(lasso.selection().empty());
  EXPECT_TRUE(lasso.path().empty());
  // The stroke at (20, 20) is inside because 20 + 20 stays below the slanted edge's 100.
  draw({{0, 0}, {100, 0}, {0, 100}});
  EXPECT_EQ(lasso.selection(), std::vector<int>{0});
  EXPECT_TRUE(lasso.closed());
  EXPECT_EQ(lasso.path().size(), 3u);
  draw({{300, 300}, {400, 300}, {300, 400}});  // around nothing: gone
  EXPECT_TRUE(lasso.selection().empty());
  EXPECT_TRUE(lasso.path().empty());
}

TEST_F(LassoTest, PointsOverAnotherPageAreDropped) {
  lasso.start(PageHit{1, 0, 0});
  // The page of the press owns the lasso, so this point is skipped and the path holds only the two
  // on page 1.
  lasso.update(PageHit{2, 50, 50});
  lasso.update(PageHit{1, 100, 0});
  EXPECT_EQ(lasso.path().size(), 2u);
}

TEST_F(LassoTest, APressBelowThirtyUnitsDragsAndThirtyStartsANewLasso) {
  pages[0] = {strokeAt({{100, 100, 1}}), strokeAt({{500, 500, 1}})};
  draw({{50, 50}, {150, 50}, {150, 150}, {50, 150}});
  ASSERT_EQ(lasso.selection(), std::vector<int>{0});
  // 129 is 29 units from the stroke at 100, just under the limit; 130 below is exactly 30 and no
  // longer counts as near.
  lasso.start(PageHit{0, 129, 100});
  EXPECT_TRUE(lasso.dragging());
  EXPECT_FALSE(lasso.end());  // zero offset: nothing to record
  EXPECT_EQ(lasso.selection(), std::vector<int>{0});
  lasso.start(PageHit{0, 130, 100});
  EXPECT_FALSE(lasso.dragging());
  EXPECT_TRUE(lasso.selection().empty());
  EXPECT_EQ(lasso.path().size(), 1u);
}

TEST_F(LassoTest, AfterAMoveTheSelectionIsThePagesLastStrokes) {
  pages[0] = {strokeAt({{100, 100, 1}}), strokeAt({{500, 500, 1}}), strokeAt({{120, 120, 1}})};
  draw({{50, 50}, {150, 50}, {150, 150}, {50, 150}});
  ASSERT_EQ(lasso.selection(), (std::vector<int>{0, 2}));
  lasso.start(PageHit{0, 100, 100});
  lasso.update(PageHit{0, 110, 130});
  EXPECT_EQ(lasso.dragOffset(), (LassoPoint{10, 30}));
  auto move = lasso.end();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(move->dx, 10);
  EXPECT_EQ(move->dy, 30);
  // The first corner (50, 50) plus the offset (10, 30).
  EXPECT_EQ(lasso.path().front(), (LassoPoint{60, 80}));  // the path follows the move
  applyMove(*move);
  lasso.moved(*move);
  EXPECT_EQ(lasso.selection(), (std::vector<int>{1, 2}));
  // The list now runs 500, 110, 130, so index 1 is the first moved stroke.
  EXPECT_EQ(lasso.selectedStrokes()[0]->points[0].x, 110);
}

TEST_F(LassoTest, AMoveWithStaleIndicesSelectsOnlyTheStrokesThatMoved) {
  pages[0] = {strokeAt({{100, 100, 1}}), strokeAt({{500, 500, 1}}), strokeAt({{120, 120, 1}})};
  draw({{50, 50}, {150, 50}, {150, 150}, {50, 150}});
  // The selection still holds 0 and 2, but index 2 no longer exists. The move must count only what
  // is still there, or the selection afterwards would reach back over a stroke that never moved.
  pages[0].pop_back();  // an undo took the third stroke away
  lasso.start(PageHit{0, 100, 100});
  lasso.update(PageHit{0, 110, 110});
  auto move = lasso.end();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->moving, 1);
  applyMove(*move);
  lasso.moved(*move);
  EXPECT_EQ(lasso.selection(), std::vector<int>{1});
  EXPECT_EQ(lasso.selectedStrokes()[0]->points[0].x, 110);
}

TEST_F(LassoTest, CopyTwiceLandsFortyUnitsOff) {
  pages[0] = {strokeAt({{100, 100, 1}})};
  draw({{50, 50}, {150, 50}, {150, 150}, {50, 150}});
  for (int round = 0; round < 2; ++round) {
    auto copy = lasso.copySelected();
    ASSERT_TRUE(copy);
    // The copies must be at the end of the list before the next round, which copies the copy: 100,
    // then 120, then 140.
    pages[0].insert(pages[0].end(), copy->copies.begin(), copy->copies.end());
  }
  ASSERT_EQ(pages[0].size(), 3u);
  EXPECT_EQ(lasso.selection(), std::vector<int>{2});
  EXPECT_EQ(pages[0][2]->points[0].x, 140);
  EXPECT_EQ(pages[0][2]->points[0].y, 140);
  EXPECT_FALSE(pages[0][2]->id);
  auto del = lasso.deleteSelected();
  ASSERT_TRUE(del);
  EXPECT_EQ(del->indices, std::vector<int>{2});
  EXPECT_TRUE(lasso.selection().empty());
  EXPECT_FALSE(lasso.painter(1));
}

uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  // The stride is in bytes, so the row offset is added to the byte pointer before the cast; x then
  // counts 32-bit pixels.
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                           y * cairo_image_surface_get_stride(s))[x];
}

// A stored (premultiplied) pixel against an ARGB colour, each channel within 2.
bool colourNear(uint32_t premultiplied, uint32_t argb) {
  uint32_t a = argb >> 24;
  for (int shift = 0; shift < 32; shift += 8) {
    // Alpha is compared as it is, while colour channels are scaled by it first: red 0x1E (30) at
    // alpha 0xB9 (185) is expected as 30 * 185 / 255 = 21.
    uint32_t want = shift == 24 ? a : ((argb >> shift) & 0xFF) * a / 255;
    if (std::abs(static_cast<int>((premultiplied >> shift) & 0xFF) - static_cast<int>(want)) > 2) return false;
  }
  return true;
}

TEST_F(LassoTest, PainterColoursAndWidths) {
  pages[0] = {strokeAt({{100, 100, 0}, {120, 100, 0}})};
  // A closed square lasso with its edges on pixel centres.
  draw({{40.5, 40.5}, {180.5, 40.5}, {180.5, 180.5}, {40.5, 180.5}});
  auto painter = lasso.painter(1);
  ASSERT_TRUE(painter);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
  cairo_t* cr = cairo_create(s);
  painter->paint(cr, 200, 200);
  cairo_destroy(cr);
  // This point is inside the lasso but outside the stroke's box, so it shows the fill alone.
  EXPECT_TRUE(colourNear(pixel(s, 60, 160), kLassoFillColor));
  // The line's row (39.75..41.25) over half a pixel of fill; beyond it the fill, or nothing outside.
  EXPECT_TRUE(colourNear(pixel(s, 60, 40), 0xB91E78FF));
  EXPECT_TRUE(colourNear(pixel(s, 60, 42), kLassoFillColor));
  // The line starts at 39.75 and covers a quarter of row 39: 180 / 4 = 45.
  EXPECT_NEAR(pixel(s, 60, 39) >> 24, 0xB4 / 4, 3);  // a quarter of the row above: 1.5 wide
  EXPECT_EQ(pixel(s, 60, 38), 0u);
  // The stroke's box spans 96..124 x 96..104; its 2-wide line covers columns 95 and 96.
  EXPECT_TRUE(colourNear(pixel(s, 95, 100), 0xDE1E78FF));
  EXPECT_EQ(pixel(s, 94, 100), pixel(s, 60, 160));                   // nothing beyond 2.0
  cairo_surface_destroy(s);

  auto same = lasso.painter(1);
  EXPECT_FALSE(same->shouldRepaint(*painter));
  // The press is on the selected stroke, so the update gives a drag offset of 5, which the older
  // painter lacks.
  lasso.start(PageHit{0, 100, 100});
  lasso.update(PageHit{0, 105, 100});
  EXPECT_TRUE(lasso.painter(1)->shouldRepaint(*painter));
}

}  // namespace
}  // namespace plumo::canvas
