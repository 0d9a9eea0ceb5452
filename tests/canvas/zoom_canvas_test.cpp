// The canvas page's side of zoom writing: the opening line, the page <-> screen mappings, the
// locator drag and keeping the slice between the view's top and the window.
#include "canvas/zoom/zoom_canvas.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

app::StrokeList inkDownTo(double y) {
  app::CommittedStroke s;
  s.points = {{100, 40, 1}, {120, y, 1}};
  return {app::makeStroke(std::move(s))};
}

TEST(ZoomCanvas, OpensOnTheLineBelowTheLowestInk) {
  EXPECT_EQ(openingSlice({}).y, 0);
  EXPECT_EQ(openingSlice(inkDownTo(100)).y, 104);  // floor(126 / 26) = 4
  EXPECT_EQ(openingSlice(inkDownTo(970)).y, 972);
  EXPECT_EQ(openingSlice(inkDownTo(100)).x, 58);
}

TEST(ZoomCanvas, MappingsRoundTripThroughTheViewTransform) {
  ZoomMapping map{2, 1024, 60, 1, 56, ui::Matrix::scaling(2, 2).then(ui::Matrix::translation(-30, -4000))};
  ui::Point v = map.toView({100, 200});
  EXPECT_DOUBLE_EQ(v.x, 170);
  EXPECT_DOUBLE_EQ(v.y, 2 * (2 * 1084 + 200) - 4000 + 56);
  auto back = map.toPage(v);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->x, 100, 1e-9);
  EXPECT_NEAR(back->y, 200, 1e-9);
  EXPECT_DOUBLE_EQ(map.viewY(200), v.y - 56);
  EXPECT_DOUBLE_EQ(map.pixelsPerUnit(), 2);
  map.transform = ui::Matrix::scaling(0, 0);
  EXPECT_FALSE(map.toPage({10, 10}));  // not invertible: taps move nothing
}

TEST(ZoomCanvas, LocatorDragAccumulatesPageUnits) {
  ZoomLocatorDrag drag;
  ui::Size panel = zoomPanel({1280, 800});
  EXPECT_FALSE(drag.update({10, 0}, 2, panel));  // no drag started
  drag.start({100, 260, 2});
  auto moved = drag.update({10, 0}, 2, panel);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, 105);
  EXPECT_EQ(moved->y, 260);
  // Slow vertical steps add up to whole rules.
  for (int i = 0; i < 5; ++i) moved = drag.update({0, 6}, 2, panel);
  EXPECT_EQ(moved->y, 260 + 26);
  EXPECT_FALSE(drag.update({0, 6}, 0, panel));
  drag.end();
  EXPECT_FALSE(drag.active());
}

TEST(ZoomCanvas, RevealScrollsByTheLeastAmount) {
  ZoomMapping map{0, 1024, 60, 1, 56, {}};
  const double zoomTop = 800;  // limit = 800 - 56 - 12 = 732 in the page view
  // The slice's bottom 30 pixels below the limit: the content moves up by exactly 30.
  EXPECT_DOUBLE_EQ(zoomRevealShift(map, {58, 710, 2}, zoomTop), 30);
  // The slice's top 5 pixels into the page view: down by 7.
  EXPECT_DOUBLE_EQ(zoomRevealShift(map, {58, 5, 2}, zoomTop), -7);
  EXPECT_EQ(zoomRevealShift(map, {58, 300, 2}, zoomTop), 0);
  EXPECT_EQ(zoomRevealShift(map, {58, 12.3, 2}, zoomTop), 0);  // under half a pixel
  EXPECT_EQ(zoomPanel({1280, 800}, 10, 20).width, 1250);
  EXPECT_EQ(zoomPanel({10, 800}, 10, 20).width, 1);
}

}  // namespace
}  // namespace plumo::canvas
