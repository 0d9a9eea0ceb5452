#include "canvas/painting/ink_raster.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

using app::CommittedStroke;
using app::makeStroke;
using app::StrokeList;

StrokeList strokes(int n) {
  StrokeList list;
  for (int i = 0; i < n; ++i) {
    CommittedStroke s;
    s.points = {{10.0 + i, 10, 1}};
    list.push_back(makeStroke(s));
  }
  return list;
}

// Records how many strokes each drawer call received.
struct CountingDrawer {
  std::vector<size_t> calls;
  std::vector<double> ratios;
  InkRaster::Drawer drawer() {
    return [this](cairo_t*, double, double, double ratio, std::span<const app::StrokeRef> s) {
      calls.push_back(s.size());
      ratios.push_back(ratio);
    };
  }
};

TEST(InkRaster, CachesFromTheTwentyFourthStrokeAndRendersOnlyWhatChanged) {
  InkRaster raster;
  CountingDrawer d;
  StrokeList list = strokes(23);
  EXPECT_EQ(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), nullptr);
  EXPECT_TRUE(d.calls.empty());

  list.push_back(makeStroke({}));
  cairo_surface_t* first = raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(d.calls, (std::vector<size_t>{24}));

  // Unchanged: no drawing at all.
  EXPECT_EQ(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), first);
  EXPECT_EQ(d.calls.size(), 1u);

  // Append: only the new stroke is drawn.
  list.push_back(makeStroke({}));
  ASSERT_NE(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), nullptr);
  EXPECT_EQ(d.calls.back(), 1u);

  // The stored id arrives: the stroke is replaced by a copy, so the page is drawn in full.
  list.back() = makeStroke(list.back()->withId(7));
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  EXPECT_EQ(d.calls.back(), 25u);

  // Removal (undo, erase) and a new scale draw in full too.
  list.pop_back();
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  EXPECT_EQ(d.calls.back(), 24u);
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 2);
  EXPECT_EQ(d.calls.back(), 24u);
  EXPECT_EQ(d.calls.size(), 5u);
}

TEST(InkRaster, PixelRatioIsClampedToOneAndTwo) {
  struct Case {
    double ratio, used;
    int width;
  } cases[] = {{3, 2, 101}, {0.5, 1, 51}, {1.5, 1.5, 76}};
  for (auto c : cases) {
    InkRaster raster;
    CountingDrawer d;
    cairo_surface_t* img = raster.imageFor(strokes(24), d.drawer(), 0, 50.5, 10, c.ratio, 1);
    ASSERT_NE(img, nullptr);
    EXPECT_DOUBLE_EQ(d.ratios.back(), c.used);
    EXPECT_EQ(cairo_image_surface_get_width(img), c.width);  // ceil(width * ratio)
  }
}

TEST(InkRaster, FourthKeyEvictsTheLeastRecentlyUsed) {
  InkRaster raster;
  CountingDrawer d;
  StrokeList pages[4] = {strokes(24), strokes(24), strokes(24), strokes(24)};
  for (int k = 0; k < 3; ++k) raster.imageFor(pages[k], d.drawer(), k, 10, 10, 1, 1);
  raster.imageFor(pages[0], d.drawer(), 0, 10, 10, 1, 1);  // key 0 used again: key 1 is now oldest
  raster.imageFor(pages[3], d.drawer(), 3, 10, 10, 1, 1);
  EXPECT_EQ(raster.size(), 3u);
  size_t before = d.calls.size();
  raster.imageFor(pages[0], d.drawer(), 0, 10, 10, 1, 1);
  raster.imageFor(pages[2], d.drawer(), 2, 10, 10, 1, 1);
  EXPECT_EQ(d.calls.size(), before);  // 0 and 2 still cached
  raster.imageFor(pages[1], d.drawer(), 1, 10, 10, 1, 1);
  EXPECT_EQ(d.calls.size(), before + 1);  // 1 was evicted
  raster.clear();
  EXPECT_EQ(raster.size(), 0u);
}

TEST(InkRaster, AppendedSinceNeedsTheSameObjectsInOrder) {
  StrokeList a = strokes(3);
  StrokeList longer = a;
  longer.push_back(makeStroke({}));
  EXPECT_EQ(InkRaster::appendedSince(a, longer).size(), 1u);
  EXPECT_TRUE(InkRaster::appendedSince(a, a).empty());
  StrokeList reordered = {a[1], a[0], a[2], longer[3]};
  EXPECT_TRUE(InkRaster::appendedSince(a, reordered).empty());
}

}  // namespace
}  // namespace plumo::canvas
