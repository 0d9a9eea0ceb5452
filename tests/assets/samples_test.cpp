// The shipped sample boards, experiments and mesh, as the build lays them out under build/assets:
// each board loads in the whiteboard engine and draws, each experiment loads in the experiment
// engine, declares its controls and draws, and the skull is a closed mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "script_vm/hosts/wren_experiment_engine.h"
#include "script_vm/hosts/wbc_engine.h"

namespace plumo {
namespace {

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> built(const std::string& relative) {
  std::ifstream in(std::string(PLUMO_ASSETS_BUILD_DIR) + "/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <class T>
size_t countOf(const std::vector<tutor::DrawCmd>& cmds) {
  size_t n = 0;
  for (const auto& c : cmds) n += std::holds_alternative<T>(c) ? 1 : 0;
  return n;
}

class SampleBoards : public ::testing::Test {
 protected:
  // The core and runtime go in before the sample's own chunk. The assertion catches a sample
  // missing from the build, but it only leaves this helper: the calling test carries on.
  void load(const std::string& name) {
    engine.load(built("wbc/core.wbc"), built("wbc/runtime.wbc"));
    auto bytes = built("wbc/samples/" + name + ".wbk");
    ASSERT_FALSE(bytes.empty()) << name;
    engine.loadChunkBytes(bytes);
  }
  script::WbcEngine engine;
};

TEST_F(SampleBoards, EachDrawsMoreAsItPlaysAndStandsFinishedAfterAnHour) {
  for (const char* name : {"stroke_sample", "sentence", "tamil_board"}) {
    SCOPED_TRACE(name);
    load(name);
    ASSERT_TRUE(engine.duration());
    // `duration()` is in seconds while `frame()` takes milliseconds, hence the factor of 1000. The
    // 3'600'000 used below is one hour.
    const double ms = *engine.duration() * 1000;
    EXPECT_GT(ms, 0);
    auto early = engine.frame(ms / 4);
    auto finished = engine.frame(3'600'000);
    EXPECT_FALSE(early.empty());
    EXPECT_GT(finished.size(), early.size());
    EXPECT_TRUE(engine.isComplete(3'600'000));
    // The streamed message is evaluated only when the check fails, so `front()` isn't called on an
    // empty list.
    EXPECT_TRUE(engine.errors().empty()) << engine.errors().front();
  }
}

TEST_F(SampleBoards, LatinBoardsAreStrokeCurvesOnTheBoard) {
  for (const char* name : {"stroke_sample", "sentence"}) {
    SCOPED_TRACE(name);
    load(name);
    auto cmds = engine.frame(3'600'000);
    EXPECT_GT(countOf<tutor::DrawCmd_QuadBezier>(cmds), 40u);
    EXPECT_EQ(countOf<tutor::DrawCmd_NativeText>(cmds), 0u);
    for (const auto& c : cmds) {
      // A quadratic curve stays inside the triangle of its three points, so checking those points
      // against the 1024 by 768 board bounds the whole curve.
      if (auto* q = std::get_if<tutor::DrawCmd_QuadBezier>(&c)) {
        for (double x : {q->x0, q->x1, q->x2}) EXPECT_TRUE(x >= 0 && x <= 1024) << x;
        for (double y : {q->y0, q->y1, q->y2}) EXPECT_TRUE(y >= 0 && y <= 768) << y;
      }
    }
  }
  load("sentence");
  EXPECT_GT(countOf<tutor::DrawCmd_CubicBezier>(engine.frame(3'600'000)), 0u);
}

TEST_F(SampleBoards, TheTamilBoardWritesItsParagraphAsNativeText) {
  load("tamil_board");
  auto cmds = engine.frame(3'600'000);
  ASSERT_EQ(countOf<tutor::DrawCmd_NativeText>(cmds), 3u);
  // The count of three above guarantees that index 2 exists. `std::get` throws if the third
  // command is of another kind, so the order of the commands matters here as well.
  auto para = std::get<tutor::DrawCmd_NativeText>(cmds[2]);
  EXPECT_NE(para.text.find("ஒளிச்சேர்க்கை"), std::string::npos);
  EXPECT_EQ(para.font, "Neythal");
  EXPECT_EQ(para.maxW, 940);
}

class ShippedExperiments : public ::testing::Test {
 protected:
  void load(const std::string& name) { engine.load(built("wbc/core.wbc"), built("experiments/" + name + ".wbc")); }
  // A missing status becomes a visible text, so a comparison fails with a readable message instead
  // of reading an empty optional.
  std::string status() {
    auto s = engine.readStatus();
    return s ? s->message : "<none>";
  }
  experiments::WrenExperimentEngine engine;
};

TEST_F(ShippedExperiments, EachDeclaresControlsAndDrawsItsFirstFrame) {
  // Each experiment is paired with the number of controls it must declare; a control added to or
  // removed from a script needs its number changed here.
  const std::pair<const char*, size_t> shipped[] = {{"gravity_drop", 3}, {"pendulum", 3}, {"ohms_law", 2}};
  for (const auto& [name, controls] : shipped) {
    SCOPED_TRACE(name);
    load(name);
    EXPECT_EQ(engine.readControls().size(), controls);
    EXPECT_GE(engine.draw().size(), 3u);
    EXPECT_TRUE(engine.readStatus());
    EXPECT_EQ(engine.errorText(), "");
  }
}

TEST_F(ShippedExperiments, TheBallLandsAfterTheFreeFallTime) {
  load("gravity_drop");
  using V = experiments::ExpValue;
  const std::map<std::string, std::optional<V>> values{{"g", V(10.0)}, {"h0", V(5.0)}, {"bounce", V(false)}};
  // A step of zero seconds hands over the values without moving time, so `reset()` starts the fall
  // from 5 m with these settings.
  engine.updateWith(values, 0);
  engine.call("reset()");
  // Falling 5 m at 10 m/s² takes 1 s.
  for (int i = 0; i < 95; ++i) engine.updateWith(values, 0.01);
  // After 95 steps of 0.01 s the ball has fallen 10 × 0.95² / 2 = 4.51 m, leaving about 0.49 m.
  // `rfind` with position 0 tests only the start of the text, so this says the status doesn't yet
  // begin with "Height 0 m".
  EXPECT_NE(status().rfind("Height 0 m", 0), 0u) << status();
  // Ten more steps reach 1.05 s, just past the landing. With `bounce` false the ball must then be
  // at rest, so the speed is 0 as well.
  for (int i = 0; i < 10; ++i) engine.updateWith(values, 0.01);
  EXPECT_EQ(status(), "Height 0 m, speed 0 m/s");
  EXPECT_EQ(engine.errorText(), "");
}

TEST_F(ShippedExperiments, ThePendulumKeepsTimeWhateverItsMass) {
  using V = experiments::ExpValue;
  // The bob's x over 3 s of swing, for a mass.
  auto swing = [&](double mass) {
    // Loading again starts each mass from the script's initial state, so the two runs can be
    // compared sample by sample.
    load("pendulum");
    std::map<std::string, std::optional<V>> values{{"length", V(1.0)}, {"g", V(9.8)}, {"mass", V(mass)}};
    std::vector<double> xs;
    for (int i = 0; i < 3000; ++i) {
      engine.updateWith(values, 0.001);
      auto cmds = engine.draw();
      // The bob has to be the last thing drawn and a circle, or `std::get` throws. One sample is
      // taken per 0.001 s step, so an index into the list is a time in milliseconds.
      xs.push_back(cmds.empty() ? 0 : std::get<tutor::DrawCmd_Circle>(cmds.back()).x);
    }
    return xs;
  };
  auto light = swing(0.2), heavy = swing(5);
  // The doubles are compared exactly: mass must not enter the motion at all, not even as a
  // rounding difference.
  EXPECT_EQ(light, heavy);
  // Two crossings of the centre a half period apart: about 1.02 s for 1 m at 0.5 rad.
  std::vector<int> crossings;
  // The centre is at x = 200. Neighbouring samples on opposite sides give a negative product: 201
  // then 199 gives 1 × -1 = -1, which counts as a crossing.
  for (size_t i = 1; i < light.size(); ++i)
    if ((light[i - 1] - 200) * (light[i] - 200) < 0) crossings.push_back(static_cast<int>(i));
  ASSERT_GE(crossings.size(), 3u);
  // From the first crossing to the third is one full period. At a swing of 0.5 rad that is about
  // 2.04 s, slightly longer than the small-angle value 2π√(1 / 9.8) = 2.01 s that the status line
  // reports.
  EXPECT_NEAR((crossings[2] - crossings[0]) / 1000.0, 2.04, 0.04);
  EXPECT_EQ(status(), "Period 2.01 s");
}

TEST_F(ShippedExperiments, TheCurrentIsTheVoltageOverTheResistance) {
  using V = experiments::ExpValue;
  load("ohms_law");
  // Nothing has been updated yet, so this reading comes from the script's own starting values.
  EXPECT_EQ(status(), "I = V / R = 0.6 A");
  struct Case {
    double volts, ohms;
    // The middle case expects the same text as the starting status. It follows 1.2 A, so it passes
    // only if the new resistance really took effect.
    const char* status;
  } cases[] = {{12, 10, "I = V / R = 1.2 A"}, {12, 20, "I = V / R = 0.6 A"}, {0, 5, "I = V / R = 0 A"}};
  for (const Case& c : cases) {
    engine.updateWith({{"volts", V(c.volts)}, {"ohms", V(c.ohms)}}, 0.016);
    EXPECT_EQ(status(), c.status);
  }
  EXPECT_EQ(engine.errorText(), "");
}

TEST(SkullMesh, IsAClosedMeshOfTrianglesFacingOutward) {
  std::ifstream in(std::string(PLUMO_SOURCE_DIR) + "/assets/experiments/skull.obj");
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<int, 3>> f;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "v") {
      std::array<double, 3> p{};
      s >> p[0] >> p[1] >> p[2];
      v.push_back(p);
    } else if (kind == "f") {
      // Faces are read as plain vertex numbers. In a form such as "1/2/3" reading stops at the
      // slash and leaves zeros, which the range check below rejects.
      std::array<int, 3> t{};
      s >> t[0] >> t[1] >> t[2];
      f.push_back(t);
    }
  }
  ASSERT_GT(v.size(), 100u);
  ASSERT_GT(f.size(), 200u);
  // Each directed edge once, and its reverse once: closed and consistently wound.
  std::map<std::pair<int, int>, int> edges;
  double volume = 0;
  for (const auto& t : f) {
    for (int i = 0; i < 3; ++i) {
      // OBJ vertex numbers start at 1, so the valid range is 1 to the vertex count, and 1 is
      // subtracted wherever `v` is indexed. The assertion must come before that indexing.
      ASSERT_TRUE(t[i] >= 1 && t[i] <= static_cast<int>(v.size()));
      // The triangle 1 2 3 counts the edges 1→2, 2→3 and 3→1. A neighbour sharing the first side
      // has to supply 2→1.
      ++edges[{t[i], t[(i + 1) % 3]}];
    }
    const auto &a = v[t[0] - 1], &b = v[t[1] - 1], &c = v[t[2] - 1];
    // This adds the signed volume of the tetrahedron between the triangle and the origin. Over a
    // closed mesh the sum is the enclosed volume, positive when the faces wind outward and
    // negative when they wind inward, so the final check covers direction as well as size.
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  for (const auto& [e, n] : edges) {
    // A count of 2 means that two triangles run along the same side in the same direction, so one
    // of them is flipped or repeated. A missing reverse edge means a hole.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(edges.count({e.second, e.first}), 1u);
  }
  EXPECT_GT(volume, 0.5);
}

}  // namespace
}  // namespace plumo
