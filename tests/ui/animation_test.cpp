// Curves and controllers on the fake clock.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/animation.h"

namespace plumo::ui {
namespace {

// Checks curves, tweens and the animation controller without real time. The curve table gives a
// value at one half for each curve, next to the shared rule that the ends are 0 and 1 and inputs
// outside them are clamped. The controller tests advance a fake clock by hand and read the value,
// the status and the number of waiting timers, so they can look one millisecond before an end and
// exactly on it.
struct CurveCase {
  const char* name;
  Curve curve;
  double atHalf;
};
class Curves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(Curves, EndsAndMidpoint) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(c.curve(0), 0);
  EXPECT_DOUBLE_EQ(c.curve(1), 1);
  // The table holds values rounded to four places, hence the tolerance; the ends are held to
  // double precision.
  EXPECT_NEAR(c.curve(0.5), c.atHalf, 1e-3);
  EXPECT_DOUBLE_EQ(c.curve(-1), 0);  // clamped
  EXPECT_DOUBLE_EQ(c.curve(2), 1);
}

// gtest puts each case name into the test's name, so the names have to be made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Curves,
                         ::testing::Values(CurveCase{"Linear", curves::linear, 0.5},
                                           CurveCase{"Ease", curves::ease, 0.8024},
                                           CurveCase{"EaseIn", curves::easeIn, 0.3153},
                                           CurveCase{"EaseOut", curves::easeOut, 0.6847},
                                           CurveCase{"EaseInOut", curves::easeInOut, 0.5},
                                           CurveCase{"EaseOutCubic", curves::easeOutCubic, 0.875},
                                           CurveCase{"SymmetricBezier", Curve(0.3, 0.0, 0.7, 1.0), 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tweens, InterpolateNumbersColoursAndRects) {
  EXPECT_DOUBLE_EQ((Tween<double>{10, 20}.at(0.25)), 12.5);
  // Half way between 0 and 255 is 127.5, which rounds up to 0x80.
  EXPECT_EQ((Tween<Color>{Color(0xFF000000), Color(0xFFFFFFFF)}.at(0.5)), Color(0xFF808080));
  EXPECT_EQ((Tween<Color>{Color(0x00FF0000), Color(0xFFFF0000)}.at(1)), Color(0xFFFF0000));
  EXPECT_EQ((Tween<Rect>{{0, 0, 10, 10}, {10, 20, 30, 40}}.at(0.5)), (Rect{5, 10, 20, 25}));
}

TEST(Controller, EaseOutCubicTweenReachesItsEndExactlyAtDuration) {
  async::FakeScheduler clock;
  AnimationController c(async::Millis(220), clock);
  Tween<double> t{100, 300};
  std::vector<double> seen;
  c.addListener([&] { seen.push_back(t.at(c.curved(curves::easeOutCubic))); });
  c.forward();
  clock.advance(async::Millis(110));
  // Half of the 220 ms gives 1 - 0.5 * 0.5 * 0.5 = 0.875, so the tween stands at 275.
  EXPECT_NEAR(t.at(c.curved(curves::easeOutCubic)), 100 + 200 * curves::easeOutCubic(0.5), 1e-9);
  clock.advance(async::Millis(109));
  EXPECT_LT(seen.back(), 300);
  EXPECT_EQ(c.status(), AnimationStatus::forward);
  clock.advance(async::Millis(1));
  // The comparison is exact on purpose: the last listener call must deliver 300 itself, not a
  // value close to it.
  EXPECT_EQ(seen.back(), 300);
  EXPECT_EQ(c.status(), AnimationStatus::completed);
  EXPECT_FALSE(c.animating());
  EXPECT_EQ(clock.pendingCount(), 0u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

TEST(Controller, ReverseFromMidwayTakesTheRemainingShare) {
  async::FakeScheduler clock;
  AnimationController c(async::Millis(200), clock);
  std::vector<AnimationStatus> statuses;
  c.onStatus = [&](AnimationStatus s) { statuses.push_back(s); };
  c.forward();
  clock.advance(async::Millis(100));
  EXPECT_DOUBLE_EQ(c.value(), 0.5);
  c.reverse();
  // From 0.5 the way back takes half of the 200 ms. After 99 ms the value is still above 0, and
  // the next millisecond ends it. The run forward was cut short, so no completed status appears.
  clock.advance(async::Millis(99));
  EXPECT_GT(c.value(), 0);
  clock.advance(async::Millis(1));
  EXPECT_EQ(c.value(), 0);
  EXPECT_EQ(statuses, (std::vector<AnimationStatus>{AnimationStatus::forward, AnimationStatus::reverse,
                                                    AnimationStatus::dismissed}));
}

TEST(Controller, DestroyedControllerLeavesNoTimer) {
  async::FakeScheduler clock;
  {
    // The inner scope destroys the controller while the clock lives on, so its timers can be
    // counted afterwards.
    AnimationController c(async::Millis(200), clock);
    c.repeat(true);
    // 450 ms is two passes of 200 ms and part of a third, so the controller is destroyed in
    // mid-run.
    clock.advance(async::Millis(450));
    EXPECT_TRUE(c.animating());
  }
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace plumo::ui
