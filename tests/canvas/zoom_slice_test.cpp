// The zoom slice's geometry: scale and visible width, snapping to the ruling and the writable
// line, following the pen and wrapping to the next line.
#include "canvas/zoom/zoom_slice.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

const ui::Size kPane{1280, 150};

TEST(ZoomSlice, ScaleAndRangeOfAWidePane) {
  ZoomSlice s;
  // Two rules of 26 fill the pane's height: 150 / 52 = 2.885, and 1280 / 2.885 = 443.7 page units
  // show across.
  EXPECT_NEAR(s.scaleFor(kPane), 2.885, 0.001);
  EXPECT_NEAR(s.widthFor(kPane), 443.7, 0.05);
  EXPECT_EQ(s.movedTo({0, 0}, kPane).x, 58);
  // The window stops where its right edge meets the line's end: 300.3 + 443.7 = 744.
  EXPECT_NEAR(s.movedTo({1000, 0}, kPane).x, 300.3, 0.05);
  EXPECT_EQ(s.scaleFor({100, 0}), 1);
  EXPECT_EQ(s.scaleFor({100, -5}), 1);
}

TEST(ZoomSlice, SnapsToTheRuling) {
  struct Case {
    // 960 / 26 rounds to 37, giving 962. 975 would round up to 988 and is held at the lowest
    // position, 972, which is itself off the ruling.
    double y, expected;
  } cases[] = {{960, 962}, {975, 972}, {-40, 0}, {12.9, 0}, {13, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(ZoomSlice{}.movedTo({58, c.y}, kPane).y, c.expected);
  }
  EXPECT_EQ(ZoomSlice::nearest(1000).y, 972);
  EXPECT_EQ(ZoomSlice::nearest(0).y, 0);
  // Unlike movedTo, which would round 51.9 up to 52, nearest stays on the rule above.
  EXPECT_EQ(ZoomSlice::nearest(51.9).y, 26);
}

TEST(ZoomSlice, AWindowShowingTheWholeLineStaysAtTheMargin) {
  ui::Size wide{3000, 150};  // 1040 units: more than the line
  ZoomSlice s;
  EXPECT_EQ(s.movedTo({400, 26}, wide).x, 58);
  EXPECT_EQ(s.advancedFor(wide, 600).slice.x, 58);
  // The window cannot move sideways here, yet a pen at 724 or beyond still wraps to the next line.
  EXPECT_EQ(s.advancedFor(wide, 730).slice.y, 26);
}

TEST(ZoomSlice, FollowsThePenAndWraps) {
  ZoomSlice s{58, 104, 2};
  ZoomAdvance wrap = s.advancedFor(kPane, 724);
  EXPECT_FALSE(wrap.atBottom);
  EXPECT_EQ(wrap.slice, (ZoomSlice{58, 130, 2}));
  ZoomAdvance follow = s.advancedFor(kPane, 723.9);
  EXPECT_EQ(follow.slice.y, 104);
  // 110.9 is a quarter of the visible 443.7.
  EXPECT_NEAR(follow.slice.x, 300.3, 0.05);  // 723.9 - 110.9, clamped to the line's end
  // Only ever to the right.
  ZoomSlice ahead{250, 104, 2};
  // 300 - 110.9 = 189.1 lies left of 250, so the slice stays.
  EXPECT_EQ(ahead.advancedFor(kPane, 300).slice, ahead);
}

TEST(ZoomSlice, NextLineAndTheBottom) {
  EXPECT_EQ(ZoomSlice({200, 936, 2}).nextLine(), (ZoomAdvance{{58, 962, 2}, false}));
  ZoomSlice last{120, 962, 2};
  // 962 + 26 = 988 is past 972, so the slice comes back unchanged with atBottom set.
  EXPECT_TRUE(last.nextLine().atBottom);
  EXPECT_EQ(last.nextLine().slice, last);
  EXPECT_TRUE(ZoomSlice({58, 972, 2}).nextLine().atBottom);
  EXPECT_TRUE(last.advancedFor(kPane, 730).atBottom);
}

TEST(ZoomSlice, LerpOvershootAndText) {
  ZoomSlice a{58, 0, 2}, b{158, 26, 2};
  EXPECT_EQ(ZoomSlice::lerp(a, b, -1), a);
  EXPECT_EQ(ZoomSlice::lerp(a, b, 2), b);
  // Slices in between are not snapped: y 13 lies between two rules.
  EXPECT_EQ(ZoomSlice::lerp(a, b, 0.5), (ZoomSlice{108, 13, 2}));
  EXPECT_EQ(ZoomSlice::overshoot({640, 10}, kPane), 0);
  EXPECT_EQ(ZoomSlice::overshoot({700, 10}, kPane), 60);
  EXPECT_EQ(ZoomSlice::overshoot({700, 10}, {0, 150}), 0);
  EXPECT_EQ((ZoomSlice{58, 26, 2}).toString(), "ZoomSlice(x: 58.0, y: 26.0, rules: 2)");
  EXPECT_EQ((ZoomSlice{300.25, 26, 2}).toString(), "ZoomSlice(x: 300.25, y: 26.0, rules: 2)");
  EXPECT_EQ(ZoomSlice{}.toPage({150, 75}, kPane).y, 26);
}

}  // namespace
}  // namespace plumo::canvas
