// The catalogue's shipped experiments through the real VM and experiment host: the student's
// gesture goes in as pointer calls and control values, the figures come back as the status the
// card shows, checked against the physics or mathematics done here directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>

#include "app/platform/platform_utils.h"
#include "experiments/wren_experiment_engine.h"
#include "tests/script_vm/vm_fixture.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::experiments {
namespace {

constexpr double kPi = std::numbers::pi;

class Shipped : public ::testing::Test {
 protected:
  void load(const std::string& name) {
    auto bytes = app::readFileBytes(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/" + name + ".wbc");
    ASSERT_TRUE(bytes) << name;
    engine.load(script::test::coreBytes(), *bytes);
    ASSERT_TRUE(engine.loaded()) << engine.errorText();
  }
  // The number after `label` in the status message.
  double figure(const std::string& label) {
    auto s = engine.readStatus();
    EXPECT_TRUE(s) << engine.errorText();
    if (!s) return NAN;
    std::smatch m;
    std::regex re(label + " (-?[0-9.]+)");
    EXPECT_TRUE(std::regex_search(s->message, m, re)) << s->message;
    return m.empty() ? NAN : std::stod(m[1]);
  }
  void drag(double x0, double y0, double x1, double y1) {
    engine.pointer(0, x0, y0);
    engine.pointer(1, (x0 + x1) / 2, (y0 + y1) / 2);
    engine.pointer(2, x1, y1);
  }
  void step(std::map<std::string, std::optional<ExpValue>> values, double dt = 1.0 / 60) {
    engine.updateWith(values, dt);
  }
  WrenExperimentEngine engine;
};

TEST_F(Shipped, ProjectileRangeFollowsThePull) {
  load("physics_projectile");
  struct Case {
    double degrees, pull, g;
  } cases[] = {{30, 80, 9.8}, {45, 80, 9.8}, {60, 100, 9.8}, {45, 80, 4.9}, {20, 200, 9.8}};
  for (const auto& c : cases) {
    step({{"g", c.g}});
    double a = c.degrees * kPi / 180;
    // pull back and down from the launcher at (120, 300)
    drag(120, 300, 120 - c.pull * std::cos(a), 300 + c.pull * std::sin(a));
    double v = std::min(c.pull / 4, 28.0);
    EXPECT_NEAR(figure("range"), v * v * std::sin(2 * a) / c.g, 0.006) << c.degrees << " " << c.pull;
    EXPECT_NEAR(figure("Angle"), c.degrees, 0.5);
    EXPECT_NEAR(figure("speed"), v, 0.06);
    EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
  }
}

TEST_F(Shipped, ProjectileFliesAfterTheReleaseAndStopsWhereItLands) {
  load("physics_projectile");
  step({});
  auto before = engine.draw();
  drag(120, 300, 60, 360);
  auto aimed = engine.draw();
  EXPECT_NE(before, aimed);
  for (int i = 0; i < 30; ++i) step({});
  auto flying = engine.draw();
  EXPECT_NE(aimed, flying);
  for (int i = 0; i < 600; ++i) step({});
  auto landed = engine.draw();
  step({});
  EXPECT_EQ(engine.draw(), landed);
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

}  // namespace
}  // namespace plumo::experiments
