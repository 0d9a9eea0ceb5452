/*
 * Drives a GravityDropModel with synthetic frame times and checks its fall times, clock, panel
 * text and radius rule without any window. A test sets the model's switches through Drop, turns
 * gravity on, and lets the helper tick until the balls land or a frame limit is reached. The model
 * works on time differences, so its first tick moves nothing, and tests that count steps allow for
 * it.
 */
#include "experiments/sims/gravity_drop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumo::experiments {
namespace {

// 60 frames a second from the first tick, which only starts the clock's reckoning.
struct Drop {
  // Public, so that tests can set switches before ticking and read the balls afterwards.
  GravityDropModel m;
  int frame = 0;
  void tick() {
    ++frame;
    // The stamp is computed from the frame number, not summed, so rounding to whole microseconds
    // never accumulates: frame 1 is 16667 and frame 3 exactly 50000.
    m.onTick(static_cast<int64_t>(std::llround(frame * 1e6 / 60)));
  }
  // The default limit of 1200 frames is 20 simulated seconds, so a ball that never lands ends in a
  // failed check, not an endless loop.
  void until(const std::function<bool()>& done, int frames = 60 * 20) {
    for (int i = 0; i < frames && !done(); ++i) tick();
  }
  // A hidden reference ball never lands, so it is waited for only while it is shown.
  void dropToTheGround() {
    until([this] { return m.ball.landed && (!m.showRef || m.ref.landed); });
  }
};

bool hasLine(const GravityDropModel& m, const std::string& line) {
  for (const auto& l : m.panelLines())
    if (l == line) return true;
  return false;
}

TEST(GravityDrop, FallTimesWithAndWithoutAir) {
  struct Case {
    bool air;
    double mass;
    double ball, ref;
    bool same;
  } cases[] = {
      {false, 1, 1.48, 1.48, true},   {false, 20, 1.43, 1.48, false}, {false, 0.5, 1.48, 1.48, true},
      {true, 1, 2.22, 2.22, true},    {true, 20, 1.47, 2.22, false},  {true, 0.5, 2.87, 2.22, false},
  };
  // A ball lands when its centre is one radius above the ground, so size matters even in a vacuum:
  // from height 11, 20 kg (radius 0.95) falls 10.05 and 1 kg (0.35) falls 10.65, hence 1.43 s
  // against 1.48 s.
  for (const auto& c : cases) {
    Drop r;
    r.m.air = c.air;
    r.m.setMass(c.mass);
    r.m.resetBalls();
    r.m.gravityOn = true;
    r.dropToTheGround();
    ASSERT_TRUE(r.m.ball.fallTime && r.m.ref.fallTime) << c.mass;
    // Half of the last decimal in the table, plus a little for floating-point error.
    EXPECT_NEAR(*r.m.ball.fallTime, c.ball, 0.005 + 1e-9) << c.air << " " << c.mass;
    EXPECT_NEAR(*r.m.ref.fallTime, c.ref, 0.005 + 1e-9) << c.air << " " << c.mass;
    EXPECT_TRUE(hasLine(r.m, c.same ? "\u2192 same time (mass didn't matter)" : "\u2192 different! (air resistance + mass)"))
        << c.air << " " << c.mass;
  }
}

TEST(GravityDrop, PanelOfTheOneKilogramVacuumDrop) {
  Drop r;
  EXPECT_EQ(r.m.panelLines(), std::vector<std::string>{"Speed: 0.0 m/s"});
  r.m.gravityOn = true;
  r.dropToTheGround();
  EXPECT_EQ(r.m.panelLines(), (std::vector<std::string>{"Speed: 0.0 m/s", "Ball fell in 1.48 s", "1 kg fell in 1.48 s",
                                                         "\u2192 same time (mass didn't matter)"}));
  EXPECT_EQ(*r.m.ball.fallTime, *r.m.ref.fallTime);  // the same tick
}

TEST(GravityDrop, NoGravityStrengthRunsTheClockButNothingLands) {
  Drop r;
  r.m.g = 0;
  r.m.gravityOn = true;
  // The first tick only sets the starting time, so 300 ticks give 299 steps.
  for (int i = 0; i < 300; ++i) r.tick();
  EXPECT_NEAR(r.m.t, 299.0 / 60, 1e-6);  // ticks on whole microseconds
  EXPECT_EQ(r.m.ball.y, 11);
  EXPECT_FALSE(r.m.ball.landed || r.m.ref.landed);
}

TEST(GravityDrop, StallsAreClampedAndGravityOffStopsTheClock) {
  Drop r;
  r.m.gravityOn = true;
  r.m.onTick(1);
  r.m.onTick(1 + 500'000);  // a half-second stall counts as 1/30 s
  EXPECT_NEAR(r.m.t, 1.0 / 30, 1e-12);
  r.m.gravityOn = false;
  const double v = r.m.ball.v;
  r.m.onTick(1 + 500'000 + 16'667);
  EXPECT_NEAR(r.m.t, 1.0 / 30, 1e-12);
  EXPECT_EQ(r.m.ball.v, v);  // no gravity, no drag: keeps its speed
  EXPECT_LT(r.m.ball.y, 11);
}

TEST(GravityDrop, AMassChangeAfterLandingKeepsTheBallOnTheGroundAndItsTime) {
  Drop r;
  r.m.gravityOn = true;
  r.dropToTheGround();
  const double time = *r.m.ball.fallTime;
  r.m.setMass(20);
  // The radius grows from 0.35 to 0.95, so the landed ball has to be lifted for its underside to
  // stay on the ground.
  EXPECT_EQ(r.m.ball.y, GravityDropModel::radius(20));
  EXPECT_EQ(*r.m.ball.fallTime, time);
  EXPECT_EQ(r.m.ref.mass, 1);
  r.tick();
  EXPECT_EQ(r.m.ball.y, GravityDropModel::radius(20));
}

TEST(GravityDrop, AHiddenReferenceNeverLandsAndTheClockRunsOn) {
  Drop r;
  r.m.showRef = false;
  r.m.gravityOn = true;
  r.until([&] { return r.m.ball.landed; });
  const double landed = r.m.t;
  for (int i = 0; i < 30; ++i) r.tick();
  EXPECT_GT(r.m.t, landed);
  EXPECT_EQ(r.m.ref.y, 11);
  EXPECT_EQ(r.m.panelLines().size(), 2u);  // speed and the ball's time only
}

TEST(GravityDrop, ResetKeepsEverySwitchAndSlider) {
  Drop r;
  r.m.gravityOn = true;
  r.m.air = true;
  r.m.showRef = false;
  r.m.g = 3;
  r.m.setMass(7);
  // 39 real steps, or 0.65 s, move the ball away from its start, so the reset has something to
  // undo.
  for (int i = 0; i < 40; ++i) r.tick();
  r.m.resetBalls();
  EXPECT_TRUE(r.m.gravityOn && r.m.air && !r.m.showRef);
  EXPECT_EQ(r.m.g, 3);
  EXPECT_EQ(r.m.mass, 7);
  EXPECT_EQ(r.m.ball.y, 11);
  EXPECT_EQ(r.m.ball.mass, 7);
  EXPECT_EQ(r.m.ball.v, 0);
  EXPECT_FALSE(r.m.ball.fallTime || r.m.ref.fallTime);
  EXPECT_EQ(r.m.t, 0);
}

TEST(GravityDrop, RadiusRule) {
  EXPECT_EQ(GravityDropModel::radius(1), 0.35);
  EXPECT_NEAR(GravityDropModel::radius(0.5), 0.278, 5e-4);
  EXPECT_NEAR(GravityDropModel::radius(20), 0.950, 5e-4);
  // The radius is 0.35 times the cube root of the mass, kept within 0.18 and 1.1: 0.01 kg would
  // give about 0.075 and 1000 kg 3.5.
  EXPECT_EQ(GravityDropModel::radius(0.01), 0.18);
  EXPECT_EQ(GravityDropModel::radius(1000), 1.1);
}

}  // namespace
}  // namespace plumo::experiments
