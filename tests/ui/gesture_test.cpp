// The gesture arena on the fake clock: tap against double tap, long press, pan with and
// without slop, pinch, multi-finger taps, and scroll wheel.
#include "tests/ui/ui_fixture.h"

namespace plumo::ui::test {
namespace {

// Each test's callbacks append a word to log, so one comparison checks which gestures fired, how
// often and in what order.
struct GestureTest : UiFixture {
  std::vector<std::string> log;
  void note(std::string s) { log.push_back(std::move(s)); }
  // Sets behavior and child itself, replacing whatever the caller put there, so a press counts
  // even though the box draws nothing. The props come in by value, so the caller's copy stays
  // usable.
  void showDetector(GestureProps g) {
    g.behavior = HitBehavior::opaque;
    g.child = box({});
    show(g.child ? gestures(std::move(g)) : nullptr);
  }
  GestureProps taps(bool doubleTap) {
    GestureProps g;
    g.onTap = [this](Point) { note("tap"); };
    if (doubleTap) g.onDoubleTap = [this](Point) { note("double"); };
    return g;
  }
};

// A case makes one tap more than it has gaps; an empty list means a single tap.
struct TapCase {
  const char* name;
  bool doubleTapHandler;
  std::vector<async::Millis> gaps;  // between consecutive taps
  std::vector<std::string> expected;
};
class TapTable : public GestureTest, public ::testing::WithParamInterface<TapCase> {};

// Later taps land 2 px right and 1 px down from the first, so a double tap has to tolerate a
// little drift. The closing 1000 ms lets a tap still waiting for a partner resolve before the log
// is compared.
TEST_P(TapTable, Resolves) {
  const TapCase& c = GetParam();
  showDetector(taps(c.doubleTapHandler));
  tap({10, 10});
  for (auto gap : c.gaps) {
    clock.advance(gap);
    tap({12, 11});
  }
  clock.advance(async::Millis(1000));
  EXPECT_EQ(log, c.expected);
}

using async::Millis;
// The gaps lie on both sides of the double tap timeout: 200 ms pairs two taps, 350 ms does not.
// With three taps 100 ms apart, the first two are used up by the double, and the third waits alone
// until the final advance turns it into a tap.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapTable,
    ::testing::Values(TapCase{"TapWithoutDoubleHandlerIsImmediate", false, {}, {"tap"}},
                      TapCase{"TapWaitsOutDoubleTimeout", true, {}, {"tap"}},
                      TapCase{"SecondTapInsideTimeoutIsDouble", true, {Millis(200)}, {"double"}},
                      TapCase{"SecondTapAfterTimeoutIsTwoTaps", true, {Millis(350)}, {"tap", "tap"}},
                      TapCase{"ThreeQuickTapsAreDoubleThenTap", true, {Millis(100), Millis(100)}, {"double", "tap"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the deadline to the millisecond: still silent at the timeout minus 1 ms, fired once the
// full timeout is reached.
TEST_F(GestureTest, SingleTapFiresOnlyWhenTimeoutPasses) {
  showDetector(taps(true));
  tap({10, 10});
  clock.advance(kDoubleTapTimeout - Millis(1));
  EXPECT_TRUE(log.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(log, (std::vector<std::string>{"tap"}));
}

// One detector goes through both contests. Held still for the full timeout, the press becomes a
// long press and its release adds no tap. Moved 30 px first, it becomes a pan, and neither the
// later timeout nor the release adds anything.
TEST_F(GestureTest, LongPressBeatsTapAndPanBeatsLongPress) {
  GestureProps g = taps(false);
  g.onLongPress = [this](Point) { note("long"); };
  g.onPanStart = [this](Point) { note("pan"); };
  showDetector(g);
  pointer(PointerPhase::down, {10, 10});
  clock.advance(kLongPressTimeout);
  pointer(PointerPhase::up, {10, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"long"}));
  log.clear();
  pointer(PointerPhase::down, {10, 10});
  pointer(PointerPhase::move, {40, 10});
  clock.advance(kLongPressTimeout);
  pointer(PointerPhase::up, {40, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"pan"}));
}

// slop is the detector's panSlop and move the horizontal travel, both in pixels; pans tells
// whether that travel should start a pan or be left as a tap.
struct PanCase {
  const char* name;
  double slop;
  double move;
  bool pans;
};
class PanTable : public GestureTest, public ::testing::WithParamInterface<PanCase> {};

// A single move event has to yield both the start and an update. For the 20 px case the deltas
// must sum to (20, 0), so the slop is not subtracted from the travel. The tap handler is set as
// well, to show that a pan suppresses the tap.
TEST_P(PanTable, StartsPastSlop) {
  const PanCase& c = GetParam();
  GestureProps g = taps(false);
  g.panSlop = c.slop;
  Point total;
  g.onPanStart = [this](Point) { note("start"); };
  g.onPanUpdate = [&total](const PanUpdate& u) { total = total + u.delta; };
  g.onPanEnd = [this](Point) { note("end"); };
  showDetector(g);
  pointer(PointerPhase::down, {50, 50});
  pointer(PointerPhase::move, {50 + c.move, 50});
  pointer(PointerPhase::up, {50 + c.move, 50});
  if (c.pans) {
    EXPECT_EQ(log, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(total, (Point{c.move, 0}));  // the first update covers the distance from the press
  } else {
    EXPECT_EQ(log, (std::vector<std::string>{"tap"}));
  }
}

// With zero slop 1 px is enough to pan. The other two rows bracket kTouchSlop, with 3 px below it
// and 20 px above.
INSTANTIATE_TEST_SUITE_P(Cases, PanTable,
                         ::testing::Values(PanCase{"NoSlopPansOnFirstPixel", 0, 1, true},
                                           PanCase{"WithinSlopIsATap", kTouchSlop, 3, false},
                                           PanCase{"PastSlopPans", kTouchSlop, 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Scale is the current spread over the starting one, spread being the mean distance from the
// midpoint. Fingers at 100 and 200 give 50; at 50 and 200, 75; at 50 and 250, 100, hence 1.5 and
// 2.0. focal keeps only the last update, whose midpoint is 150. Lifting the second finger must not
// report another end.
TEST_F(GestureTest, PinchReportsScaleAboutTheFocalPoint) {
  std::vector<double> scales;
  Point focal;
  GestureProps g;
  g.onScaleStart = [this](Point) { note("start"); };
  g.onScaleUpdate = [&](const ScaleUpdate& u) { scales.push_back(u.scale), focal = u.focal; };
  g.onScaleEnd = [this] { note("end"); };
  showDetector(g);
  pointer(PointerPhase::down, {100, 100}, 1);
  pointer(PointerPhase::down, {200, 100}, 2);
  pointer(PointerPhase::move, {50, 100}, 1);
  pointer(PointerPhase::move, {250, 100}, 2);
  pointer(PointerPhase::up, {50, 100}, 1);
  pointer(PointerPhase::up, {250, 100}, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "end"}));
  ASSERT_EQ(scales.size(), 2u);
  EXPECT_DOUBLE_EQ(scales[0], 1.5);  // spread 50 -> 75
  EXPECT_DOUBLE_EQ(scales[1], 2.0);
  EXPECT_EQ(focal, (Point{150, 100}));
}

// All fingers go down before one lifts, each under its own pointer id. The single tap handler is
// set too, so the exact log also shows that no finger counts as a separate tap.
TEST_F(GestureTest, TwoAndThreeFingerTaps) {
  GestureProps g = taps(false);
  g.onMultiTap = [this](int n) { note(std::to_string(n) + " fingers"); };
  showDetector(g);
  for (int fingers : {2, 3}) {
    for (int i = 0; i < fingers; ++i) pointer(PointerPhase::down, {10.0 + 20 * i, 10}, i);
    for (int i = 0; i < fingers; ++i) pointer(PointerPhase::up, {10.0 + 20 * i, 10}, i);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"2 fingers", "3 fingers"}));
}

// The first tap falls on both nested detectors, and only the inner one may report it. The second
// misses the centred 20 by 20 square and reaches the outer one alone.
TEST_F(GestureTest, InnerDetectorWinsTheTapOverOuter) {
  show(gestures({.behavior = HitBehavior::opaque, .onTap = [this](Point) { note("outer"); },
                 .child = center(gestures({.behavior = HitBehavior::opaque, .onTap = [this](Point) { note("inner"); },
                                           .child = sized(20, 20)}))}));
  tap({200, 150});
  tap({5, 5});
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(GestureTest, CancelledSequenceFiresNothing) {
  showDetector(taps(false));
  pointer(PointerPhase::down, {10, 10});
  pointer(PointerPhase::cancel, {10, 10});
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace plumo::ui::test
