// The zoom writing window's input and advance rules on the fake clock, with the engine's real
// stroke processing: when the window moves along the line, when it waits, wraps, turns the page,
// freezes a glide under a landing pen, and drops a stroke that becomes a two-finger pan.
#include "canvas/zoom/zoom_window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "app/bridge/engine_lib.h"
#include "canvas/page/engine_stroke.h"
#include "tests/canvas/engine_binding.h"

namespace plumo::canvas {
namespace {

using testing::bindEngine;

class ZoomWriting : public ::testing::Test {
 protected:
  ZoomWriting() {
    bindEngine();
    writer.setPane(kPane);
    writer.configure(config(ZoomSlice{58, 104, 2}));
  }

  // The canvas page's part: it keeps the slice the window asks for and hands it back.
  ZoomWindow config(ZoomSlice slice) {
    ZoomWindow w;
    w.brush = app::BrushConfig{app::BrushTool::pen, app::BrushSize::medium, 0xFF0D0D0D};
    w.slice = slice;
    w.onSliceChanged = [this](ZoomSlice s) {
      changes.push_back(s);
      writer.configure(config(s));
    };
    w.onStroke = [this](app::CommittedStroke s) { strokes.push_back(std::move(s)); };
    w.onErase = [this](std::vector<app::SP> p) { erased.push_back(std::move(p)); };
    w.onTurnPage = [this] { ++turns; };
    w.onPenDown = [this] { ++penDowns; };
    return w;
  }

  // A pen stroke along the pane from x0 to x1 at height y, 8 ms per sample.
  void write(double x0, double x1, double y = 75, int pointer = 1) {
    writer.down(pointer, {x0, y}, true);
    for (int i = 1; i <= 4; ++i) {
      clock.advance(async::Millis(8));
      writer.move(pointer, {x0 + (x1 - x0) * i / 4, y});
    }
    writer.up(pointer);
  }

  static constexpr ui::Size kPane{1280, 150};
  async::FakeScheduler clock;
  ZoomWriter writer{processStrokeThroughEngine, clock, nullptr};
  std::vector<ZoomSlice> changes;
  std::vector<app::CommittedStroke> strokes;
  std::vector<std::vector<app::SP>> erased;
  int turns = 0;
  int penDowns = 0;
};

TEST_F(ZoomWriting, AStrokeLandsOnThePageAtItsTrueSize) {
  write(100, 300, 40);
  ASSERT_EQ(strokes.size(), 1u);
  const double k = 150.0 / 52;
  EXPECT_NEAR(strokes[0].points.front().x, 58 + 100 / k, 0.01);
  EXPECT_NEAR(strokes[0].points.front().y, 104 + 40 / k, 0.01);
  EXPECT_NEAR(strokes[0].points.back().x, 58 + 300 / k, 0.01);
  EXPECT_EQ(penDowns, 1);
  EXPECT_TRUE(changes.empty());  // never crossed the middle
  clock.advance(async::Millis(1000));
  EXPECT_TRUE(changes.empty());
}

TEST_F(ZoomWriting, FarReachMovesAtOnceAHalfReachAfterAPause) {
  write(700, 1152);  // reach 0.9
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_GT(changes[0].x, 58);
  EXPECT_TRUE(writer.gliding());
  clock.advance(async::Millis(220));
  EXPECT_FALSE(writer.gliding());
  EXPECT_EQ(writer.shown(), changes[0]);

  writer.configure(config(ZoomSlice{58, 104, 2}));
  changes.clear();
  write(650, 768);  // reach 0.6
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(writer.waiting());
  clock.advance(async::Millis(349));
  EXPECT_TRUE(changes.empty());
  clock.advance(async::Millis(1));
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(ZoomWriting, APenLandingWithinTheWaitKeepsTheWindow) {
  write(650, 768);
  ASSERT_TRUE(writer.waiting());
  clock.advance(async::Millis(200));
  writer.down(1, {200, 75}, true);
  EXPECT_FALSE(writer.waiting());
  clock.advance(async::Millis(400));
  EXPECT_TRUE(changes.empty());
  writer.up(1);
}

TEST_F(ZoomWriting, TheLastLineTurnsThePage) {
  writer.configure(config(ZoomSlice{300, 962, 2}));
  write(700, 1250);  // ends at page x ≥ 724 with an earned advance
  EXPECT_EQ(turns, 1);
  EXPECT_TRUE(changes.empty());
  writer.nextLine();  // "Next line" there
  EXPECT_EQ(turns, 2);
  writer.configure(config(ZoomSlice{58, 104, 2}));
  writer.nextLine();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (ZoomSlice{58, 130, 2}));
}

TEST_F(ZoomWriting, APenDownMidGlideHandsOverTheFrozenSlice) {
  write(700, 1152);
  ASSERT_EQ(changes.size(), 1u);
  ZoomSlice target = changes[0];
  clock.advance(async::Millis(60));
  ZoomSlice between = writer.shown();
  ASSERT_GT(between.x, 58);
  ASSERT_LT(between.x, target.x);
  writer.down(1, {0, 0}, true);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], between);
  EXPECT_FALSE(writer.gliding());
  clock.advance(async::Millis(300));
  EXPECT_EQ(writer.shown(), between);  // the window stays where the glide was
  writer.up(1);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_NEAR(strokes[1].points.front().x, between.x, 1e-4);  // mapped with the frozen slice (floats on the wire)
}

TEST_F(ZoomWriting, ASecondFingerAbandonsTheStrokeAndPans) {
  writer.down(1, {100, 75}, false);
  writer.move(1, {150, 75});
  EXPECT_FALSE(writer.points().empty());
  writer.down(2, {400, 75}, false);
  EXPECT_TRUE(writer.points().empty());
  writer.move(1, {100, 75});
  writer.move(2, {350, 75});  // the centroid moves 50 px left: the content follows
  ASSERT_FALSE(changes.empty());
  EXPECT_GT(changes.back().x, 58);
  writer.up(2);
  writer.up(1);
  EXPECT_TRUE(strokes.empty());
}

TEST_F(ZoomWriting, FingersAreIgnoredWhileAPenWritesAndOutsideSamplesDropped) {
  writer.down(1, {100, 75}, true);
  writer.down(7, {500, 75}, false);
  writer.move(1, {200, 75});
  writer.move(1, {300, 200});  // below the pane
  writer.move(1, {320, 75});
  writer.up(1);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].points.size(), 3u);
  EXPECT_EQ(penDowns, 1);
}

TEST_F(ZoomWriting, TheEraserHandsOverItsPath) {
  ZoomWindow w = config(ZoomSlice{58, 104, 2});
  w.brush.tool = app::BrushTool::eraser;
  writer.configure(w);
  write(100, 300);
  EXPECT_TRUE(strokes.empty());
  ASSERT_EQ(erased.size(), 1u);
  EXPECT_EQ(erased[0].size(), 5u);
}

TEST_F(ZoomWriting, ASliceFromOutsideCancelsTheWaitAndJumps) {
  write(650, 768);
  ASSERT_TRUE(writer.waiting());
  writer.configure(config(ZoomSlice{58, 260, 2}));  // the locator was dragged
  EXPECT_FALSE(writer.waiting());
  EXPECT_EQ(writer.shown(), (ZoomSlice{58, 260, 2}));
  clock.advance(async::Millis(400));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace plumo::canvas
