/*
 * Checks the simulation against worked numbers, one fixed step of 1/120 s at a time. integrate()
 * advances a state by one step, step() splits elapsed time into such steps and returns what is
 * left over, and poseMachine() applies the resulting coordinates to the parts. Machines are
 * written as JSON and go through the reader, so its defaults, such as a damping of 0.5, enter into
 * the expected figures.
 */
#include "machines/physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "machines/machine_reader.h"

namespace plumo::machines {
namespace {

using nlohmann::json;

// Fails the test if the reader skipped anything, since a mistyped spec would otherwise show up
// only as odd physics.
Machine read(const char* spec) {
  MachineSpec s = machineFromSpec(json::parse(spec));
  EXPECT_TRUE(s.skipped.empty()) << s.skipped[0];
  return s.machine;
}

TEST(Physics, PendulumHingeFirstStep) {
  Machine m = read(R"({"parts": [{"name": "p", "kind": "box", "ox": 10}],
                       "joints": [{"part": "p", "kind": "hinge", "mass": 1, "start": 0.3}]})");
  MachineState s = integrate(m, m.initialState());
  // Velocity is updated first and the new velocity moves the joint: 0.3 - 0.9623246 / 120 =
  // 0.2919806. Using the old velocity, which is 0, would leave the position at 0.3.
  EXPECT_NEAR(s.positions.at("p"), 0.2919806, 1e-7);
  EXPECT_NEAR(s.velocities.at("p"), -0.9623246, 1e-7);
  EXPECT_DOUBLE_EQ(s.time, 1.0 / 120);
}

TEST(Physics, PendulumSettlesAtZero) {
  Machine m = read(R"({"parts": [{"name": "p", "kind": "box", "ox": 10}],
                       "joints": [{"part": "p", "kind": "hinge", "mass": 1, "start": 0.3, "damping": 3}]})");
  MachineState s = m.initialState();
  double lowest = 1;
  // 2400 steps are 20 s, long enough for the swing to die out at this damping.
  for (int i = 0; i < 120 * 20; ++i) {
    s = integrate(m, s);
    lowest = std::min(lowest, s.positions.at("p"));
  }
  EXPECT_LT(lowest, 0);  // it swings through the bottom
  EXPECT_NEAR(s.positions.at("p"), 0, 1e-4);
}

TEST(Physics, SliderFallsToItsMin) {
  Machine m = read(R"({"parts": [{"name": "s", "kind": "box"}],
                       "joints": [{"part": "s", "kind": "slider", "axis": [0, 1, 0], "mass": 1, "min": -1}]})");
  MachineState s = integrate(m, m.initialState());
  // Gravity adds 9.81 / 120 = 0.08175, and damping multiplies it by 1 - 0.5 / 120, which gives
  // 0.0814094. Divided by 120 again, that is the distance fallen.
  EXPECT_NEAR(s.positions.at("s"), -0.000678411, 1e-9);
  EXPECT_NEAR(s.velocities.at("s"), -0.0814094, 1e-7);
  // Starts at 1 because a step was already taken above. The limit of 1000 ends the loop if the
  // slider never arrives.
  int stoppedAt = 1;
  while (s.positions.at("s") > -1 && stoppedAt < 1000) {
    s = integrate(m, s);
    ++stoppedAt;
  }
  EXPECT_EQ(stoppedAt, 56);
  // Exact comparison works because the position is set to the limit and not merely close to it;
  // the velocity is cleared with it.
  EXPECT_EQ(s.positions.at("s"), -1);
  EXPECT_EQ(s.velocities.at("s"), 0);
}

TEST(Physics, SideSliderIgnoresGravity) {
  Machine m = read(R"({"parts": [{"name": "s", "kind": "box"}],
                       "joints": [{"part": "s", "kind": "slider", "axis": [1, 0, 0], "mass": 1}]})");
  // Gravity has no part along a horizontal axis, so the position stays exactly 0.
  EXPECT_EQ(step(m, m.initialState(), 0.5).state.positions.at("s"), 0);
}

TEST(Physics, StepCountsAndLeftover) {
  Machine m = read(R"({"parts": [{"name": "a", "kind": "box"}], "joints": [{"part": "a", "kind": "hinge", "motor": 1}]})");
  struct Case {
    double elapsed;
    double time;
    double left;
  };
  // 0.02 s is 2.4 steps: two are taken and 0.4 / 120 = 0.00333 is handed back. 0.1 s would be 12
  // steps, but 8 are taken and the rest is dropped, so a slow frame leaves no backlog.
  const Case cases[] = {{0, 0, 0}, {1.0 / 120, 1.0 / 120, 0}, {0.02, 2.0 / 120, 0.0033333}, {0.1, 8.0 / 120, 0}};
  for (const Case& c : cases) {
    StepResult r = step(m, m.initialState(), c.elapsed);
    EXPECT_NEAR(r.state.time, c.time, 1e-12) << c.elapsed;
    EXPECT_NEAR(r.left, c.left, 1e-6) << c.elapsed;
  }
}

TEST(Physics, DampingClampsTheFactor) {
  Machine m = read(R"({"parts": [{"name": "a", "kind": "box"}, {"name": "b", "kind": "box"}],
    "joints": [{"part": "a", "kind": "hinge", "motor": 5, "damping": 200},
               {"part": "b", "kind": "hinge", "damping": -3}]})");
  MachineState s0 = m.initialState();
  s0.velocities["b"] = 1;
  MachineState s = integrate(m, s0);
  // The factor 1 - damping / 120 is held between 0 and 1. Damping 200 would give -0.67 and reverse
  // the motion, so it becomes 0 and the motor moves nothing. Damping -3 would give 1.025 and add
  // speed, so it becomes 1 and the velocity stays.
  EXPECT_EQ(s.positions.at("a"), 0);
  EXPECT_EQ(s.velocities.at("b"), 1);
}

TEST(Physics, CouplingsAndSignals) {
  Machine m = read(R"({"parts": [{"name": "h", "kind": "box"}, {"name": "g", "kind": "box"}, {"name": "b", "kind": "box"},
                                 {"name": "s", "kind": "box"}],
    "joints": [{"part": "h", "kind": "hinge", "start": 0.5, "damping": 0}, {"part": "g", "kind": "hinge"},
               {"part": "b", "kind": "hinge"}, {"part": "s", "kind": "hinge", "max": 0.5, "start": 0.2}],
    "couplings": [{"driver": "h", "driven": "g", "kind": "gear", "ratio": 2},
                  {"driver": "h", "driven": "b", "kind": "belt", "ratio": 0.25}],
    "signals": [{"part": "s", "amplitude": 1, "hz": 1}]})");
  MachineState s = integrate(m, m.initialState());
  // A gear reverses the direction, -0.5 times 2, while a belt keeps it, 0.5 times 0.25.
  EXPECT_DOUBLE_EQ(s.positions.at("g"), -1);
  EXPECT_DOUBLE_EQ(s.positions.at("b"), 0.125);
  const double sine = std::sin(2 * std::numbers::pi / 120);
  EXPECT_DOUBLE_EQ(s.positions.at("s"), sine);
  // A signal sets the position outright, so the velocity is derived from the change: from the
  // start at 0.2 to the sine, over 1/120 s.
  EXPECT_DOUBLE_EQ(s.velocities.at("s"), (sine - 0.2) * 120);
  // That makes 41 steps, or 123 degrees into the sine, where it is about 0.84 and well above the
  // max.
  for (int i = 0; i < 40; ++i) s = integrate(m, s);
  EXPECT_DOUBLE_EQ(s.positions.at("s"), 0.5);  // held at max while the sine is above it
}

TEST(Physics, NonFiniteStepKeepsTheCoordinate) {
  // 1e308 divided by 1e-308 overflows to infinity. The step is discarded: the position stays at
  // its start and the velocity is 0.
  Machine m = read(R"({"parts": [{"name": "a", "kind": "box"}],
                       "joints": [{"part": "a", "kind": "hinge", "motor": 1e308, "inertia": 1e-308, "start": 0.4}]})");
  MachineState s = integrate(m, m.initialState());
  EXPECT_EQ(s.positions.at("a"), 0.4);
  EXPECT_EQ(s.velocities.at("a"), 0);
}

TEST(Physics, PoseAppliesTheCoordinate) {
  Machine m = read(R"({"parts": [{"name": "h", "kind": "box"}, {"name": "s", "kind": "box", "x": 1}, {"name": "f", "kind": "box"}],
    "joints": [{"part": "h", "kind": "hinge", "axis": [0, 2, 0]}, {"part": "s", "kind": "slider", "axis": [0, 0, 3], "min": 1}]})");
  MachineState s;
  s.positions = {{"h", 0.5}, {"s", 2}};
  std::vector<Part> posed = poseMachine(m, s);
  // The axis only gives the direction: [0, 2, 0] turns by 0.5 and not by 1, and the slider's [0,
  // 0, 3] moves it by 2. The declared x of 1 is kept, and "f", having no joint, stays put.
  EXPECT_EQ(posed[0].rotation, (V3{0, 0.5, 0}));
  EXPECT_EQ(posed[1].position, (V3{1, 0, 2}));
  EXPECT_EQ(posed[2].position, V3{});
  EXPECT_EQ(poseMachine(m, m.initialState())[1].position, (V3{1, 0, 0}));  // start below min shows as declared
}

TEST(Physics, SignalControls) {
  Signal s{.part = "a", .amplitude = 1, .hz = 2};
  // Without a control the value reads as 0 and withValue() changes nothing. Once "hz" is named,
  // both act on that field alone.
  EXPECT_EQ(s.controlValue(), 0);
  EXPECT_EQ(s.withValue(5).hz, 2);
  s.control = "hz";
  EXPECT_EQ(s.controlValue(), 2);
  EXPECT_EQ(s.withValue(5).hz, 5);
  EXPECT_EQ(s.withValue(5).amplitude, 1);
}

}  // namespace
}  // namespace plumo::machines
