/*
 * Checks the functions that turn a moving machine part into a glowing line. tracePath samples a
 * part's screen position over one period, and fadedTrace turns such points into line commands
 * whose alpha falls with age. The last test covers traceStateAt, which gives the joint positions
 * at a given time.
 */
#include "machines/trace.h"

#include <gtest/gtest.h>

#include "machines/machine_reader.h"

namespace plumo::machines {
namespace {

using nlohmann::json;
using tutor::DrawCmd_Line;

std::vector<TracePoint> line3() { return {{0, 0, 0}, {1, 0, 0.25}, {2, 0, 0.5}}; }

TEST(Trace, FadesWithAge) {
  MachineTrace t{.part = "p", .persistence = 1};
  // The expected alphas fit 0.85·e^(−3·age) for persistence 1: the newer end is 0.25 old, giving
  // 0.402.
  auto cmds = fadedTrace({{0, 0, 0}, {1, 1, 0.25}}, t, 0.5, 1);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[0]).color, "rgba(236,255,208,0.402)");
  // now past one period wraps: the point was just passed.
  cmds = fadedTrace({{0, 0, 0}, {1, 1, 0.25}}, t, 2.25, 1);
  // 2.25 is two whole periods after 0.25, so the age is 0 and the full 0.85 returns.
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[0]).color, "rgba(236,255,208,0.850)");
  // Exactly `persistence` old: drawn for a0 0.85, not for 0.3.
  cmds = fadedTrace({{0, 0, 0}, {1, 1, 0.25}}, t, 1.25, 2);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[0]).color, "rgba(236,255,208,0.042)");
  // At age 1 this alpha falls to about 0.015 and the segment is dropped, while 0.042 above is
  // still drawn.
  t.color = "rgba(1,2,3,0.3)";
  EXPECT_TRUE(fadedTrace({{0, 0, 0}, {1, 1, 0.25}}, t, 1.25, 2).empty());
}

TEST(Trace, WithoutPersistenceTheColourPassesThrough) {
  MachineTrace t{.part = "p", .color = "red", .width = 3};
  auto cmds = fadedTrace(line3(), t, 0.7, 1);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[1]).color, "red");
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[1]).sw, 3);
  // A single point makes no segment.
  EXPECT_TRUE(fadedTrace({{0, 0, 0}}, t, 0, 1).empty());
}

TEST(Trace, ColourChannels) {
  struct Case {
    const char* text;
    long r, g, b;
    double a;
  };
  // Channels are rounded and capped at 255, and an unreadable one counts as 255. Without three
  // channels the default colour is used; a bad alpha becomes 1.
  const Case cases[] = {
      {"#4080c0", 64, 128, 192, 1},       {"rgb(10, 20.6, 30)", 10, 21, 30, 1}, {"rgba(10,20)", 236, 255, 208, 1},
      {"red", 236, 255, 208, 1},          {"rgba(300,0,0,0.5)", 300, 0, 0, 0.5}, {"rgba(x,1,2,y)", 255, 1, 2, 1},
      {"rgba(nan,1e12,2,inf)", 255, 255, 2, 1},
  };
  for (const Case& c : cases) {
    TraceRgba k = traceRgba(c.text);
    EXPECT_EQ(k.r, c.r) << c.text;
    EXPECT_EQ(k.g, c.g) << c.text;
    EXPECT_EQ(k.b, c.b) << c.text;
    EXPECT_DOUBLE_EQ(k.a, c.a) << c.text;
  }
}

TEST(Trace, PathOverOnePeriod) {
  MachineSpec s = machineFromSpec(json::parse(R"({
    "parts": [{"name": "spot", "kind": "box"}, {"name": "still", "kind": "box"}],
    "joints": [{"part": "spot", "kind": "slider", "axis": [1, 0, 0]}],
    "signals": [{"part": "spot", "amplitude": 10, "hz": 2}, {"part": "spot", "amplitude": 10, "hz": 0.5}],
    "trace": {"part": "spot", "samples": 2}})"));
  ASSERT_TRUE(s.trace);
  IsoCamera cam{.yaw = 0, .pitch = 0, .scale = 1};
  // The 0.5 Hz signal sets a 2 s period; two samples plus the closing point give t = 0, 1, 2.
  auto pts = tracePath(s.machine, *s.trace, cam);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[1].t, 1);
  EXPECT_DOUBLE_EQ(pts[2].t, 2);
  EXPECT_NEAR(pts[1].x, 10 * std::sin(2 * std::numbers::pi * 0.5 * 1), 1e-9);
  MachineTrace other = *s.trace;
  other.part = "none";
  EXPECT_TRUE(tracePath(s.machine, other, cam).empty());
  Machine quiet = s.machine;
  quiet.signals.clear();
  EXPECT_TRUE(tracePath(quiet, *s.trace, cam).empty());
}

TEST(Trace, StateAtFollowsCouplings) {
  Machine m = machineFromSpec(json::parse(R"({
    "parts": [{"name": "a", "kind": "box"}, {"name": "g", "kind": "box"}, {"name": "r", "kind": "box"}],
    "joints": [{"part": "a", "kind": "hinge", "start": 0.6}, {"part": "g", "kind": "hinge"}, {"part": "r", "kind": "hinge"}],
    "couplings": [{"driver": "a", "driven": "g", "kind": "gear", "ratio": 0.25},
                  {"driver": "a", "driven": "r", "kind": "rope", "ratio": 0.25}]})")).machine;
  // 0.6 × 0.25 = 0.15: the gear reverses the sign, the rope keeps it.
  MachineState s = traceStateAt(m, 0.3);
  EXPECT_DOUBLE_EQ(s.positions.at("g"), -0.15);
  EXPECT_DOUBLE_EQ(s.positions.at("r"), 0.15);
  EXPECT_DOUBLE_EQ(s.time, 0.3);
}

}  // namespace
}  // namespace plumo::machines
