// The view transform's moves: which page is current, wheel scrolling within the column, and the
// pan-and-zoom viewer's limits.
#include "canvas/page/view_transform.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

TEST(VisiblePage, IsThePageUnderTheMiddleOfTheViewport) {
  struct Case {
    int n;
    double pitch, ty, v, zoom;
    int page;
  };
  // pitch 100, viewport 200: the middle is 100 below the viewport's top.
  const Case cases[] = {
      {5, 100, 0, 200, 1, 1},       // y 100 is page 1's top
      {5, 100, -50, 200, 1, 1},     // y 150
      {5, 100, -130, 200, 1, 2},    // y 230: in the gap under page 2 (H 90) counts for page 2
      {5, 100, -1000, 200, 1, 4},   // beyond the last page: clamped
      {5, 100, 500, 200, 1, 0},     // above the first: clamped
      {5, 100, -300, 200, 2, 2},    // zoom 2: (100 + 300) / 2 / 100
      {5, 100, -300, 200, 0, 4},    // zoom 0 counts as 1
      {5, 0, -300, 200, 1, 0},      // no pitch yet
      {0, 100, -300, 200, 1, 0},    // no pages
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visiblePageAt(c.n, c.pitch, c.ty, c.v, c.zoom), c.page) << c.ty << " zoom " << c.zoom;
  }
}

TEST(ZoomOf, IsTheLargestAxisScaleOrOne) {
  EXPECT_DOUBLE_EQ(zoomOf(ui::Matrix::scaling(2, 3)), 3);
  EXPECT_DOUBLE_EQ(zoomOf(ui::Matrix::scaling(0, 0)), 1);
  EXPECT_DOUBLE_EQ(zoomOf(ui::Matrix::identity()), 1);
}

TEST(ScrolledBy, StaysWithinTheColumn) {
  // 3 pages of 100 with gaps of 10: a column of 320 in a viewport of 200.
  ColumnMetrics c{100, 10, 200, 3};
  ui::Matrix m = ui::Matrix::identity();
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(m, -50, c)), -50);
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(m, 40, c)), 0);  // the first page's top stays at the viewport's top
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(m, -500, c)), -120);  // the last page's bottom at the viewport's bottom
  // At zoom 2 the column is 640 tall on screen, and dy stays in viewport pixels.
  ui::Matrix zoomed = ui::Matrix::scaling(2, 2);
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(zoomed, -30, c)), -30);
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(zoomed, -1000, c)), -440);
  // A jump past the end is snapped back by the next step.
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(withTy(m, -220), -1, c)), -120);
}

TEST(ScrolledBy, AColumnThatFitsDoesNotMove) {
  ColumnMetrics c{100, 10, 500, 2};
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(ui::Matrix::identity(), -40, c)), 0);
  EXPECT_DOUBLE_EQ(tyOf(scrolledBy(ui::Matrix::identity(), 40, c)), 0);
}

// A 1000 x 3000 column in a 1000 x 600 viewport, margins 100 and 60.
const ViewerBounds kBounds{{1000, 3000}, {1000, 600}, 100, 60};

TEST(Viewer, PanningStopsAtTheMargins) {
  ui::Matrix m = ui::Matrix::identity();
  ui::Matrix right = viewerPanned(m, {500, 0}, kBounds);
  EXPECT_DOUBLE_EQ(right.m.x0, 100);
  ui::Matrix down = viewerPanned(m, {0, 500}, kBounds);
  EXPECT_DOUBLE_EQ(down.m.y0, 60);
  ui::Matrix up = viewerPanned(m, {0, -9000}, kBounds);
  EXPECT_DOUBLE_EQ(up.m.y0, 600 - 3060);
  ui::Matrix inside = viewerPanned(m, {-40, -70}, kBounds);
  EXPECT_DOUBLE_EQ(inside.m.x0, -40);
  EXPECT_DOUBLE_EQ(inside.m.y0, -70);
}

TEST(Viewer, PinchScalesWithinItsLimitsAboutTheFocalPoint) {
  ui::Matrix m = ui::Matrix::identity();
  ui::Matrix in = viewerScaled(m, 10, {500, 300}, kBounds);
  EXPECT_DOUBLE_EQ(zoomOf(in), 4);
  // The content point under the fingers stays there.
  auto back = toContent(in, {500, 300});
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->x, 500, 1e-9);
  EXPECT_NEAR(back->y, 300, 1e-9);
  // Out: never below 0.5, and never so far that the boundary no longer covers the viewport
  // (1000 / 1200 of the width).
  ui::Matrix out = viewerScaled(m, 0.1, {500, 300}, kBounds);
  EXPECT_NEAR(zoomOf(out), 1000.0 / 1200.0, 1e-9);
  ViewerBounds tall{{4000, 8000}, {1000, 600}, 400, 60};
  EXPECT_DOUBLE_EQ(zoomOf(viewerScaled(m, 0.1, {0, 0}, tall)), 0.5);
}

TEST(ToContent, IsNoneForASingularMatrix) {
  EXPECT_FALSE(toContent(ui::Matrix::scaling(0, 0), {10, 10}));
  auto p = toContent(ui::Matrix::of(2, 0, 0, 2, 10, -40), {30, 60});
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, 10);
  EXPECT_DOUBLE_EQ(p->y, 50);
}

}  // namespace
}  // namespace plumo::canvas
