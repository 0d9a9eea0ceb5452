// The catalogue's shipped experiments through the real VM and experiment host: the student's
// gesture goes in as pointer calls and control values, the figures come back as the status the
// card shows, checked against the physics or mathematics done here directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <numbers>
#include <functional>
#include <map>
#include <regex>
#include <tuple>
#include <vector>
#include <iostream>
#include "canvas/painting/board_fonts.h"
#include "canvas/painting/oscal_painter.h"

#include "app/platform/platform_utils.h"
#include "script_vm/hosts/wren_experiment_engine.h"
#include "tests/script_vm/vm_fixture.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::experiments {
namespace {

constexpr double kPi = std::numbers::pi;

// Runs one shipped experiment per test in a single engine, so the state left by one case is where
// the next begins. The expected values are computed in the tests, and the actual ones are read
// back from the status text.
class Shipped : public ::testing::Test {
 protected:
  void load(const std::string& name) {
    auto bytes = app::readFileBytes(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/" + name + ".wbc");
    ASSERT_TRUE(bytes) << name;
    engine.load(script::test::coreBytes(), *bytes);
    // ASSERT leaves only load(), so a test goes on after a failed load and its later checks fail
    // as well.
    ASSERT_TRUE(engine.loaded()) << engine.errorText();
  }
  // The number after `label` in the status message.
  double figure(const std::string& label) {
    // The label is used as a regular expression, so brackets in it need escaping, and the first
    // place where it is followed by a space and a number wins. ASSERT cannot be used in a function
    // that returns a value; NAN is returned instead, and it fails the EXPECT_NEAR that receives
    // it.
    auto s = engine.readStatus();
    EXPECT_TRUE(s) << engine.errorText();
    if (!s) return NAN;
    std::smatch m;
    std::regex re(label + " (-?[0-9.]+)");
    EXPECT_TRUE(std::regex_search(s->message, m, re)) << s->message;
    return m.empty() ? NAN : std::stod(m[1]);
  }
  void drag(double x0, double y0, double x1, double y1) {
    // 0 is the press, 1 a move and 2 the release. The only move goes half-way, so the end position
    // arrives with the release.
    engine.pointer(0, x0, y0);
    engine.pointer(1, (x0 + x1) / 2, (y0 + y1) / 2);
    engine.pointer(2, x1, y1);
  }
  void step(std::map<std::string, std::optional<ExpValue>> values, double dt = 1.0 / 60) {
    // dt is in seconds, one frame of 1/60 unless a test says otherwise.
    engine.updateWith(values, dt);
  }
  WrenExperimentEngine engine;
};

// Launch speed is a quarter of the pull, capped at 28. A pull of 80 at 30° gives 20, so the range
// is 400 × sin 60° / 9.8 = 35.35; a pull of 200 would give 50 and is held at 28.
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
    // A tolerance of 0.006 leaves room for a figure rounded to two decimals and little else; the
    // other tolerances follow the precision of their figures in the same way.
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
  // Half a second of frames, which must already differ from the aimed picture.
  for (int i = 0; i < 30; ++i) step({});
  auto flying = engine.draw();
  EXPECT_NE(aimed, flying);
  // Ten more seconds. At g 9.8 this pull of 84.9 gives a speed of 21.2 at 45° and about 3.1 s in
  // the air, so the shot is down long before the end, and one more frame must change nothing.
  for (int i = 0; i < 600; ++i) step({});
  auto landed = engine.draw();
  step({});
  EXPECT_EQ(engine.draw(), landed);
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, LensImageDistanceFromTheLensEquation) {
  load("optics_lens");
  struct Case {
    double u, f;
    const char* kind;
  } cases[] = {{70, 40, "(real, inverted)"}, {80, 40, "(real, inverted)"}, {25, 40, "(virtual, upright)"},
               {30, 20, "(real, inverted)"}, {15, 20, "(virtual, upright)"}};
  for (const auto& c : cases) {
    step({{"f", c.f}});
    double x = 220 - 2 * c.u;  // the lens at 220, 2 px to the centimetre
    drag(200, 180, x, 180);
    // For u 70 and f 40 this is 2800 / 30 = 93.33. With the object inside the focal length, as for
    // u 25, it is 1000 / -15 = -66.67, and the minus sign goes with a virtual image.
    double v = c.u * c.f / (c.u - c.f);
    EXPECT_NEAR(figure("Object"), c.u, 0.06);
    EXPECT_NEAR(figure("image"), v, 0.06) << c.u << " " << c.f;
    EXPECT_NE(engine.readStatus()->message.find(c.kind), std::string::npos) << engine.readStatus()->message;
  }
  // At u = f the formula divides by zero, so the status has words in place of the number and is
  // searched as text.
  step({{"f", 40.0}});
  drag(200, 180, 140, 180);  // u = f = 40
  EXPECT_NE(engine.readStatus()->message.find("image at infinity"), std::string::npos);
  auto atF = engine.draw();
  // Picks the object up where the last drag left it and moves it to u = 60, off the focal point,
  // so the picture has to change.
  drag(140, 180, 100, 180);
  EXPECT_NE(engine.draw(), atF);
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}


// The volumes run up to the equivalence point at 25 cm³, step closely around it and go well past
// it, since the curve is steepest there.
TEST_F(Shipped, TitrationPhFromTheChargeBalance) {
  load("chem_titration");
  for (double added : {0.0, 10.0, 20.0, 24.9, 25.0, 25.1, 40.0}) {
    step({{"v", added}});
    // 25 cm³ of 0.1 M HCl with `added` cm³ of 0.1 M NaOH
    double d = (2.5 - 0.1 * added) / (25 + added);
    // With d the excess of acid over base, charge balance gives h - 1e-14 / h = d, and this is the
    // positive root. At 0 cm³ d is 0.1 and the pH 1; at 25 cm³ d is 0, h is 1e-7 and the pH 7; at
    // 40 cm³ d is -0.0231 and the pH 12.36.
    double ph = -std::log10((d + std::sqrt(d * d + 4e-14)) / 2);
    EXPECT_NEAR(figure("pH"), ph, 0.006) << added;
  }
  // The engine still holds the loop's last volume, 40 cm³.
  EXPECT_LT(figure("pH"), 13);
  // 30 cm³ is past the equivalence point, at pH 11.96, where the two indicators have different
  // colours. The later 10 cm³ is at pH 1.37, on the acid side.
  step({{"v", 30.0}, {"indicator", std::string("Phenolphthalein")}});
  auto pink = engine.draw();
  EXPECT_NE(engine.readStatus()->message.find("Phenolphthalein pink"), std::string::npos);
  step({{"v", 30.0}, {"indicator", std::string("Methyl orange")}});
  EXPECT_NE(engine.readStatus()->message.find("Methyl orange yellow"), std::string::npos);
  EXPECT_NE(engine.draw(), pink);
  step({{"v", 10.0}, {"indicator", std::string("Bromothymol blue")}});
  EXPECT_NE(engine.readStatus()->message.find("Bromothymol blue yellow"), std::string::npos);
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, UnitCircleLegsAreCosineAndSine) {
  load("math_unit_circle");
  for (double degrees : {30.0, 120.0, 225.0, 300.0}) {
    double a = degrees * kPi / 180;
    auto before = engine.draw();
    // y grows downwards on the surface, so the sine is subtracted. Each drag starts at (300, 190),
    // wherever the point was left by the last one.
    drag(300, 190, 200 + 100 * std::cos(a), 190 - 100 * std::sin(a));  // centre (200, 190)
    EXPECT_NE(engine.draw(), before);
    // "sin θ" and "cos θ" contain this label too, so the angle has to come before them in the
    // status for the first match to be the right one.
    EXPECT_NEAR(figure("θ"), degrees, 0.06);
    EXPECT_NEAR(figure("sin θ"), std::sin(a), 0.0006) << degrees;
    EXPECT_NEAR(figure("cos θ"), std::cos(a), 0.0006) << degrees;
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// The same model done directly: seed 1 Park–Miller draws, a tenth empty, rounds in cell order.
struct Schelling {
  int n;
  // The share of alike neighbours an agent wants, from 0 to 1; the control takes percent.
  double want;
  // Shared by the filling of the grid and the later moves, so the draws must be taken in exactly
  // the order the experiment takes them.
  double seed = 1;
  // Row by row: 0 is empty, 1 and 2 are the two groups.
  std::vector<int> cells;
  Schelling(int size, double wish) : n(size), want(wish) {
    for (int i = 0; i < n * n; ++i) {
      // One draw per cell: below 0.1 is empty, the next 0.45 is group 1 and the last 0.45 group 2.
      // The first draw is 16807 / 2147483647, about 0.000008, so cell 0 starts empty.
      double r = rand();
      cells.push_back(r < 0.1 ? 0 : r < 0.55 ? 1 : 2);
    }
  }
  double rand() {
    // The product stays below 3.7e13, well within the integers a double holds exactly, so fmod
    // gives the exact remainder. From seed 1 the result is above 0 and below 1.
    seed = std::fmod(seed * 16807, 2147483647.0);
    return seed / 2147483647.0;
  }
  // Looks at up to eight cells around i; the grid does not wrap, so a corner has three. Empty
  // neighbours count for nothing, and for an empty cell i the first number is 0, so callers must
  // check cells[i] themselves.
  std::pair<int, int> neighbours(int i) const {  // alike, occupied
    int row = i / n, col = i % n, same = 0, occupied = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        int r = row + dy, c = col + dx;
        if ((dy == 0 && dx == 0) || r < 0 || r >= n || c < 0 || c >= n || cells[r * n + c] == 0) continue;
        ++occupied;
        same += cells[r * n + c] == cells[i];
      }
    return {same, occupied};
  }
  // Plays one round and returns how many agents moved; 0 means settled. Moves take effect at once,
  // so later cells see them, and an agent that lands further on is looked at again in the same
  // round.
  int round() {
    std::vector<int> empty;
    for (int i = 0; i < n * n; ++i)
      if (cells[i] == 0) empty.push_back(i);
    int moved = 0;
    for (int i = 0; i < n * n && !empty.empty(); ++i) {
      auto [same, occupied] = neighbours(i);
      // An agent with no neighbours stays, and a share exactly equal to want is enough. Skipped
      // cells take no draw, which keeps the sequence in step.
      if (cells[i] == 0 || occupied == 0 || double(same) / occupied >= want) continue;
      // The draw is below 1, so k is at most empty.size() - 1.
      auto k = static_cast<size_t>(std::floor(rand() * empty.size()));
      cells[empty[k]] = cells[i];
      cells[i] = 0;
      // The place just left becomes the free one in the same slot, so the list keeps its length
      // and its order matters for later draws.
      empty[k] = i;
      ++moved;
    }
    return moved;
  }
  // The mean percentage of alike neighbours, over agents that have any.
  double share() const {
    double sum = 0;
    int counted = 0;
    for (int i = 0; i < n * n; ++i) {
      auto [same, occupied] = neighbours(i);
      if (cells[i] != 0 && occupied > 0) sum += double(same) / occupied, ++counted;
    }
    // With nobody counted the sum is 0 and the divisor 1, so the result is 0 and not NaN.
    return sum / std::max(counted, 1) * 100;
  }
};

TEST_F(Shipped, SchellingRoundsMatchTheModelDoneDirectly) {
  load("sociology_schelling");
  for (auto [size, wish] : {std::pair{20, 30.0}, {12, 50.0}, {30, 30.0}}) {
    // A dt of 0 sets the controls without playing a round, so the first figure is that of the
    // starting grid.
    step({{"size", double(size)}, {"want", wish}}, 0);
    Schelling direct(size, wish / 100);
    double before = direct.share();
    EXPECT_NEAR(figure("alike neighbours"), before, 0.006);
    int rounds = 0;
    // Starting moved at -1 lets the first round run. The final round, in which nobody moves, is
    // counted too, and 60 is the upper limit.
    for (int moved = -1; moved != 0 && rounds < 60; ++rounds) moved = direct.round();
    // Each quarter of a second plays one round.
    for (int i = 0; i < rounds; ++i) step({{"size", double(size)}, {"want", wish}}, 0.25);
    EXPECT_NEAR(figure("Round"), rounds, 0) << size;
    EXPECT_NE(engine.readStatus()->message.find("settled"), std::string::npos) << engine.readStatus()->message;
    EXPECT_NEAR(figure("alike neighbours"), direct.share(), 0.006) << size;
    EXPECT_GT(direct.share(), before + 10) << size;  // it separates
    step({{"size", double(size)}, {"want", wish}}, 0.25);
    EXPECT_NEAR(figure("Round"), rounds, 0);  // settled: no further rounds
    // Back to the start, so the next size does not begin from a settled grid and a used seed.
    engine.call("reset()");
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// Brightness differs between the cases but does not enter the expected energies, which depend on
// wavelength and metal alone.
TEST_F(Shipped, PhotoelectricThresholdAndFastestElectron) {
  load("photoelectric");
  struct Case {
    double nm, brightness;
    const char* metal;
    double phi;
  } cases[] = {{400, 60, "Sodium", 2.28}, {250, 20, "Zinc", 4.33}, {400, 100, "Calcium", 2.87},
               {200, 100, "Zinc", 4.33}, {300, 5, "Sodium", 2.28}};
  for (const auto& c : cases) {
    step({{"lambda", c.nm}, {"brightness", c.brightness}, {"metal", std::string(c.metal)}});
    // Wavelength in nm gives energy in eV: 400 nm is 3.10 eV, and sodium's 2.28 leaves 0.82 for
    // the fastest electron.
    EXPECT_NEAR(figure("Photon"), 1239.84 / c.nm, 0.006);
    EXPECT_NEAR(figure("electrons up to"), 1239.84 / c.nm - c.phi, 0.006) << c.nm << " " << c.metal;
  }
  // below the threshold, full brightness frees nothing; the dimmer light above it frees as fast
  step({{"lambda", 600.0}, {"brightness", 100.0}, {"metal", std::string("Sodium")}});
  // 600 nm carries 2.07 eV, less than the 2.28 needed. The threshold is 1239.84 / 2.28 = 543.8 nm,
  // shown as 544.
  EXPECT_NE(engine.readStatus()->message.find("no electrons (threshold 544 nm)"), std::string::npos)
      << engine.readStatus()->message;
  auto bright = engine.draw();
  step({{"lambda", 600.0}, {"brightness", 40.0}, {"metal", std::string("Sodium")}});
  // No electron leaves at either brightness, yet the dimmer lamp has to look different.
  EXPECT_NE(engine.draw(), bright);
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// Pressure times volume is 5000 throughout, so 100, 50 and 25 cm³ give 50, 100 and 200.
TEST_F(Shipped, BoylePressureKeepsPVFixedAndHitsRiseAsThePistonGoesIn) {
  load("gas_boyle");
  double hitsWide = 0;
  for (double volume : {100.0, 50.0, 25.0}) {
    // For 25 cm³ the piston goes to x 60 + 75 = 135.
    drag(300, 180, 60 + 3 * volume, 180);  // 3 px to the cm³ from the cylinder's end at 60
    EXPECT_NEAR(figure("Volume"), volume, 0.006);
    EXPECT_NEAR(figure("pressure"), 5000 / volume, 0.006) << volume;
    EXPECT_NEAR(figure("pV"), 5000, 0.5);
    for (int i = 0; i < 120; ++i) step({}, 1.0 / 60);  // two seconds: the last whole second counts
    // Reads the hit count as the number that follows the first "·" with a number after it.
    double hits = figure("·");
    if (volume == 100) hitsWide = hits;
    if (volume == 25) {
      // Pressure rises fourfold, but the hits counted in a single second vary, so only more than
      // double is asked for.
      EXPECT_GT(hits, 2 * hitsWide) << "a quarter of the volume, far more hits";
    }
  }
  auto before = engine.draw();
  step({}, 1.0 / 60);
  EXPECT_NE(engine.draw(), before);  // the particles move
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, GaltonCountsAreTheRoutesTakenDirectly) {
  load("probability_galton");
  double seed = 1;
  std::vector<int> counts(11, 0);
  // The same generator from the same seed, kept across the three taps; the beads only match if
  // each row of each bead takes one draw.
  auto rand = [&] { return (seed = std::fmod(seed * 16807, 2147483647.0)) / 2147483647.0; };
  for (int taps = 1; taps <= 3; ++taps) {
    auto before = engine.draw();
    engine.pointer(0, 200, 150);
    engine.pointer(2, 200, 150);
    for (int b = 0; b < 100; ++b) {
      int k = 0;
      // A draw of 0.5 or more adds one to k, so ten rows end in one of the eleven bins, 0 to 10.
      for (int row = 0; row < 10; ++row) k += rand() >= 0.5;
      ++counts[k];
    }
    // The totals run on over the taps, and the whole list must match, bin by bin.
    std::string expected = "Beads " + std::to_string(100 * taps) + " · counts";
    for (int c : counts) expected += " " + std::to_string(c);
    EXPECT_NE(engine.readStatus()->message.find(expected), std::string::npos)
        << engine.readStatus()->message << "\n" << expected;
    // 252 of the 1024 equally likely routes through ten rows end in bin 5, so 100 beads put 24.6
    // there on average.
    EXPECT_NEAR(figure("expected"), 100 * taps * 252 / 1024.0, 0.06);
    EXPECT_NE(engine.draw(), before);
  }
  EXPECT_GT(counts[5], counts[0] + counts[10]);  // most routes end in the middle
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, LogicGatesFollowTheirRules) {
  load("electronics_logic_gates");
  // Inputs are 0 or 1, so 1 minus the result negates it.
  std::map<std::string, std::function<int(int, int)>> rules{
      {"AND", [](int a, int b) { return a & b; }}, {"OR", [](int a, int b) { return a | b; }},
      {"NAND", [](int a, int b) { return 1 - (a & b); }}, {"NOR", [](int a, int b) { return 1 - (a | b); }},
      {"XOR", [](int a, int b) { return a ^ b; }}};
  for (const auto& [gate, rule] : rules)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        auto before = engine.draw();
        step({{"a", a == 1}, {"b", b == 1}, {"gate", gate}});
        EXPECT_NEAR(figure("gives"), rule(a, b), 0) << gate << " " << a << b;
        // With both inputs at 0 the picture may be the one already shown, as it would be if the
        // page opens on that row. The other rows always follow a different pair of inputs.
        if (a + b > 0) {
          EXPECT_NE(engine.draw(), before);  // the lit row moves
        }
      }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// The curve is x³ - 3x with slope 3x² - 3, which is zero at x = 1 and x = -1. At -1.8 the value is
// -0.432 and the slope 6.72.
TEST_F(Shipped, TangentSlopeIsTheDerivativeAndFlattensAtTurningPoints) {
  load("math_tangent");
  for (double x : {-1.8, 0.5, 1.0, 2.0, -1.0}) {
    auto before = engine.draw();
    // The release is at height 150 in each case, while the expected value depends on x alone: the
    // point stays on the curve and follows the pointer sideways.
    drag(200, 190, 200 + 80 * x, 150);  // origin at x 200, 80 px to the unit
    // Cannot match inside "f(x)", where a bracket and not a space follows the x.
    EXPECT_NEAR(figure("x"), x, 0.0006);
    EXPECT_NEAR(figure("f\\(x\\)"), x * x * x - 3 * x, 0.0006) << x;
    EXPECT_NEAR(figure("slope"), 3 * x * x - 3, 0.0006) << x;
    bool turning = engine.readStatus()->message.find("turning point") != std::string::npos;
    // Comparing exactly is fine here, as 1.0 and -1.0 come straight from the list.
    EXPECT_EQ(turning, std::abs(x) == 1.0) << x;
    EXPECT_NE(engine.draw(), before);
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// The mass is held at three extensions in one gesture, then released from the last, so the order
// of press, moves and release matters.
TEST_F(Shipped, HookeForceIsKTimesExtensionAndThePeriodFollowsK) {
  load("hookes_law");
  for (double k : {20.0, 45.0}) {
    step({{"k", k}});
    engine.pointer(0, 120, 170);
    auto graph = engine.draw();
    for (double x : {0.1, 0.25, 0.4}) {
      // Extension is measured from the rest position and not from the press at 170: 0.25 m is y
      // 210, and with k 20 the force is 5 N.
      engine.pointer(1, 120, 160 + 200 * x);  // the mass's rest at 160, 200 px to the metre
      EXPECT_NEAR(figure("Extension"), x, 0.0006);
      EXPECT_NEAR(figure("force"), k * x, 0.006) << k << " " << x;
      auto filled = engine.draw();
      EXPECT_NE(filled, graph);  // the graph fills in behind the pull
      graph = filled;
    }
    engine.pointer(2, 120, 240);  // let go at 0.4 m
    // The mass is 0.5 kg, so k 20 gives 0.993 s and k 45 gives 0.662 s.
    EXPECT_NEAR(figure("period"), 2 * kPi * std::sqrt(0.5 / k), 0.0006);
    double period = 2 * kPi * std::sqrt(0.5 / k);
    // Fifty steps of a hundredth of a period each bring the mass to the opposite end, at -0.4 m.
    // Nearly the full amplitude must be left, so the swing may lose next to nothing.
    for (int i = 0; i < 50; ++i) step({{"k", k}}, period / 100);  // half a swing
    EXPECT_NEAR(figure("Extension"), -0.4, 0.002);
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// The control counts in units of 1e14 Hz: 4 gives 749.48 nm, and the product with the frequency
// stays at the speed of light, shown as 2.998.
TEST_F(Shipped, EmWaveLengthShortensAsTheFrequencyRises) {
  load("em_wave");
  for (double f : {4.0, 5.5, 7.5}) {
    auto before = engine.draw();
    step({{"f", f}});
    EXPECT_NEAR(figure("λ"), 299792458.0 / (f * 1e14) * 1e9, 0.06) << f;  // nm
    EXPECT_NEAR(figure("f λ"), 2.998, 0.0006);
    EXPECT_NE(engine.draw(), before);
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// A single drag sets both legs: the pointer's distance to the right of the corner is a and its
// height above the corner is b. For 3 and 4 it ends at (180, 210), and c² is 25.
TEST_F(Shipped, PythagorasSquaresOnTheLegsFillTheOneOnTheHypotenuse) {
  load("math_pythagoras");
  for (auto [a, b] : {std::pair{3.0, 4.0}, {6.0, 8.0}, {10.0, 2.5}}) {
    auto before = engine.draw();
    drag(150, 150, 150 + 10 * a, 250 - 10 * b);  // the right angle at (150, 250), 10 px to the unit
    EXPECT_NEAR(figure("a"), a, 0.006);
    EXPECT_NEAR(figure("b"), b, 0.006);
    // "a" and "a²" do not match each other, since the label must be followed directly by a space.
    EXPECT_NEAR(figure("a²"), a * a, 0.006);
    EXPECT_NEAR(figure("c²"), a * a + b * b, 0.006) << a << " " << b;
    EXPECT_NE(engine.draw(), before);
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// P moves round a circle of radius 90 while the arc it looks at keeps its centre angle of 120°, so
// the angle at P must stay 60° at each stop.
TEST_F(Shipped, InscribedAngleIsHalfTheCentreAngleAnywhereOnTheMajorArc) {
  load("geometry_circle_theorem");
  for (double degrees : {90.0, 10.0, 160.0, 185.0}) {
    auto before = engine.draw();
    double a = degrees * kPi / 180;
    drag(200, 60, 200 + 90 * std::cos(a), 190 - 90 * std::sin(a));  // O at (200, 190)
    EXPECT_NEAR(figure("angle APB"), 60, 0.006) << degrees;
    EXPECT_NEAR(figure("angle AOB"), 120, 0.006);
    // The first stop may be where the page opens with P, so its picture is not required to change.
    if (degrees != 90) {
      EXPECT_NE(engine.draw(), before);
    }
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, PunnettRatiosComeFromTheChosenParents) {
  load("bio_punnett");
  const char* ratios[] = {"all short", "1:1", "1:1", "3:1", "all tall"};  // by tall cells, 0 to 4
  for (std::string p1 : {"TT", "Tt", "tt"})
    for (std::string p2 : {"TT", "Tt", "tt"}) {
      std::map<std::string, int> cells;
      // Builds the four cells of the cross. A mixed pair is written "Tt" whichever parent gave the
      // T, so Tt x Tt counts one TT, two Tt and one tt: three tall, and the ratio 3:1.
      for (char a : p1)
        for (char b : p2) ++cells[a == b ? std::string{a, b} : "Tt"];
      int tall = 4 - cells["tt"];
      // The dash stands for no guess yet. The grid must look different once a guess is made, even
      // a wrong one.
      step({{"p1", p1}, {"p2", p2}, {"guess", std::string("—")}});
      auto empty = engine.draw();
      EXPECT_EQ(engine.readStatus()->kind, "info");
      step({{"p1", p1}, {"p2", p2}, {"guess", std::string("3:1")}});
      EXPECT_NE(engine.draw(), empty) << "the grid fills in once committed";
      EXPECT_NEAR(figure("tall"), tall, 0) << p1 << " x " << p2;
      // A genotype that does not occur is added by operator[] with a count of 0, so it is compared
      // as 0.
      EXPECT_NEAR(figure("short"), cells["tt"], 0);
      EXPECT_NEAR(figure("TT"), cells["TT"], 0);
      EXPECT_NEAR(figure("Tt"), cells["Tt"], 0);
      // The guess is 3:1 for each cross, so it is right only where three cells are tall; the other
      // crosses must name the true ratio.
      EXPECT_EQ(engine.readStatus()->kind, std::string(ratios[tall]) == "3:1" ? "right" : "wrong") << p1 << p2;
      if (std::string(ratios[tall]) != "3:1") {
        EXPECT_NE(engine.readStatus()->message.find(std::string("it is ") + ratios[tall]), std::string::npos);
      }
    }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

// Atoms of each element in a formula such as "Fe2O3", in order of first appearance.
std::vector<std::pair<std::string, int>> atomsOf(const std::string& formula) {
  std::vector<std::pair<std::string, int>> out;
  for (size_t i = 0; i < formula.size();) {
    // An element is one capital and at most one small letter, followed by an optional count.
    // "Fe2O3" gives Fe 2 and O 3; "CO" gives C 1 and O 1. Brackets are not handled, so the
    // formulas must have none.
    std::string element(1, formula[i++]);
    if (i < formula.size() && std::islower(formula[i])) element += formula[i++];
    int n = 0;
    while (i < formula.size() && std::isdigit(formula[i])) n = n * 10 + (formula[i++] - '0');
    out.emplace_back(element, n == 0 ? 1 : n);
  }
  return out;
}

// Covers a balanced equation, a multiple of one, and one that does not balance. The counts are
// worked out here from the formulas, so a right verdict with a wrong tally still fails.
TEST_F(Shipped, BalanceTalliesEveryAtomAndWantsLowestTerms) {
  load("chem_balance");
  struct Case {
    const char* equation;
    std::array<std::string, 4> formulas;
    std::array<int, 4> coefficients;
    const char* verdict;
  } cases[] = {
      {"CH4 + O2 → CO2 + H2O", {"CH4", "O2", "CO2", "H2O"}, {1, 2, 1, 2}, "balanced in lowest terms"},
      {"CH4 + O2 → CO2 + H2O", {"CH4", "O2", "CO2", "H2O"}, {2, 4, 2, 4}, "not in lowest terms: divide by 2"},
      {"CH4 + O2 → CO2 + H2O", {"CH4", "O2", "CO2", "H2O"}, {1, 1, 1, 2}, "not balanced yet"},
      {"C3H8 + O2 → CO2 + H2O", {"C3H8", "O2", "CO2", "H2O"}, {1, 5, 3, 4}, "balanced in lowest terms"},
      {"C3H8 + O2 → CO2 + H2O", {"C3H8", "O2", "CO2", "H2O"}, {3, 15, 9, 12}, "divide by 3"},
      {"Fe2O3 + CO → Fe + CO2", {"Fe2O3", "CO", "Fe", "CO2"}, {1, 3, 2, 3}, "balanced in lowest terms"},
      {"Fe2O3 + CO → Fe + CO2", {"Fe2O3", "CO", "Fe", "CO2"}, {2, 3, 2, 3}, "not balanced yet"},
      {"Al + HCl → AlCl3 + H2", {"Al", "HCl", "AlCl3", "H2"}, {2, 6, 2, 3}, "balanced in lowest terms"},
      {"Al + HCl → AlCl3 + H2", {"Al", "HCl", "AlCl3", "H2"}, {1, 3, 1, 1}, "not balanced yet"},
  };
  for (const auto& c : cases) {
    auto before = engine.draw();
    step({{"equation", std::string(c.equation)}, {"a", double(c.coefficients[0])}, {"b", double(c.coefficients[1])},
          {"c", double(c.coefficients[2])}, {"d", double(c.coefficients[3])}});
    std::vector<std::string> order;
    std::map<std::string, std::array<int, 2>> tally;
    for (int k = 0; k < 4; ++k)
      for (const auto& [element, n] : atomsOf(c.formulas[k])) {
        // Has to come before the next line, which adds the element to the map with both counts at
        // 0.
        if (!tally.count(element)) order.push_back(element);
        // Formulas 0 and 1 are on the left and go to side 0, 2 and 3 to side 1. One C3H8 and five
        // O2 against three CO2 and four H2O give C 3 : 3, H 8 : 8 and O 10 : 10.
        tally[element][k / 2] += c.coefficients[k] * n;
      }
    std::string expected;
    for (const auto& e : order) expected += " · " + e + " " + std::to_string(tally[e][0]) + " : " + std::to_string(tally[e][1]);
    auto status = engine.readStatus();
    EXPECT_NE(status->message.find(expected), std::string::npos) << status->message << "\n" << expected;
    EXPECT_NE(status->message.find(c.verdict), std::string::npos) << status->message;
    std::string verdict = c.verdict;
    // An equation that balances but can be divided down is "wrong", while one that does not
    // balance yet is only "info".
    EXPECT_EQ(status->kind, verdict == "balanced in lowest terms" ? "right" : verdict == "not balanced yet" ? "info" : "wrong");
    EXPECT_NE(engine.draw(), before);
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, TimelineSwapsTappedCardsAndShowsYearsOnlyInOrder) {
  load("history_timeline");
  const std::vector<std::pair<std::string, int>> events{  // in the order they happened
      {"Printing press in Europe", 1440}, {"Columbus reaches the Americas", 1492},
      {"The French Revolution begins", 1789}, {"The first powered flight", 1903}, {"The Moon landing", 1969}};
  auto cards = [&] {  // each card's event (its index above), top to bottom, read from the status
    std::string m = engine.readStatus()->message;
    // Sorting the names by where they stand in the status gives the cards from top to bottom. A
    // name that is absent has position npos, sorts last and fails the check below.
    std::vector<std::pair<size_t, int>> at;
    for (int e = 0; e < 5; ++e) at.emplace_back(m.find(events[e].first), e);
    std::sort(at.begin(), at.end());
    std::vector<int> out;
    for (auto [pos, e] : at) {
      EXPECT_NE(pos, std::string::npos) << m;
      out.push_back(e);
    }
    return out;
  };
  auto tap = [&](int slot) {
    engine.pointer(0, 200, 73 + 56 * slot);
    engine.pointer(2, 200, 73 + 56 * slot);
  };
  int swaps = 0;
  // Each swap puts the right card in this slot for good, so four swaps are enough, and the fifth
  // turn at the latest finds all five in place.
  for (int slot = 0; slot < 5; ++slot) {  // selection sort by the years kept here
    auto order = cards();
    int inPlace = 0;
    // The events are listed by year, so a card is in place when its index equals its slot.
    for (int i = 0; i < 5; ++i) inPlace += order[i] == i;
    if (inPlace == 5) break;
    EXPECT_NEAR(figure("in place"), inPlace, 0);
    // Years would give the answer away, so none may appear while the order is still wrong.
    for (const auto& [name, year] : events)
      EXPECT_EQ(engine.readStatus()->message.find(std::to_string(year)), std::string::npos);
    int k = static_cast<int>(std::min_element(order.begin() + slot, order.end(), [&](int a, int b) {
                               return events[a].second < events[b].second;
                             }) - order.begin());
    // The right card is already here; tapping it twice would not be a swap.
    if (k == slot) continue;
    auto before = engine.draw();
    tap(slot);
    auto picked = engine.draw();
    EXPECT_NE(picked, before);  // the picked card lights
    tap(k);
    EXPECT_NE(engine.draw(), picked);
    ++swaps;
  }
  auto status = engine.readStatus();
  EXPECT_EQ(status->kind, "right");
  EXPECT_NEAR(figure("swaps"), swaps, 0);
  // The page must open out of order, or the loop would have tested nothing.
  EXPECT_GT(swaps, 0);
  std::string listed;
  for (const auto& [name, year] : events) listed += (listed.empty() ? "" : ", ") + name + " (" + std::to_string(year) + ")";
  EXPECT_NE(status->message.find(listed), std::string::npos) << status->message;
  auto done = engine.draw();
  // While the cards were unsorted these two taps would have swapped the first and the last.
  tap(0);
  tap(4);
  EXPECT_EQ(engine.draw(), done);  // in order, the cards stay put
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, TrialBalanceTellsTheWrongAmountFromTheWrongColumn) {
  load("account_trial_balance");
  struct Ledger {
    const char* name;
    std::vector<std::pair<double, bool>> balances;  // amount, on the debit side
    const char* missing;
    const char* kind;  // "debit" or "credit"
  } ledgers[] = {
      {"Sole trader", {{4200, true}, {3100, true}, {6500, true}, {2800, false}, {5000, false}}, "Capital", "credit"},
      {"Shop", {{1500, true}, {2600, true}, {5400, true}, {9800, false}, {3000, false}}, "Rent", "debit"},
      {"Workshop", {{2750, true}, {1900, true}, {3600, true}, {8400, false}, {1250, false}}, "Drawings", "debit"},
  };
  for (const auto& l : ledgers) {
    double dr = 0, cr = 0;
    // The conditional picks the variable itself, so the amount is added to one total or the other.
    for (auto [amount, debit] : l.balances) (debit ? dr : cr) += amount;
    // For the sole trader the debits are 13800 and the credits 7800, so Capital is 6000. For the
    // shop it is 3300 and for the workshop 1400.
    double missing = std::abs(dr - cr);
    std::string right = std::string(l.kind) == "debit" ? "Debit" : "Credit";
    std::string wrong = right == "Debit" ? "Credit" : "Debit";
    struct Entry {
      double amount;
      std::string column, verdict, kind;
    } entries[] = {
        {0, right, std::string("type the figure missing for ") + l.missing, "info"},
        {missing, right, "it balances", "right"},
        {missing, wrong, std::string("the right figure in the wrong column: ") + l.missing + " is a " + l.kind + " balance",
         "wrong"},
        {missing + 150, right, "right column, but the amount is out by 150", "wrong"},
        {missing - 40, wrong, "wrong column and wrong amount", "wrong"},
    };
    for (const auto& e : entries) {
      auto before = engine.draw();
      step({{"ledger", std::string(l.name)}, {"amount", e.amount}, {"column", e.column}});
      // The entry goes only into the chosen column's total. The amounts are whole numbers, which a
      // double holds exactly, so the tolerance can be 0.
      EXPECT_NEAR(figure("Debit"), dr + (e.column == "Debit") * e.amount, 0) << l.name << " " << e.amount;
      EXPECT_NEAR(figure("Credit"), cr + (e.column == "Credit") * e.amount, 0);
      EXPECT_NE(engine.readStatus()->message.find(e.verdict), std::string::npos) << engine.readStatus()->message;
      EXPECT_EQ(engine.readStatus()->kind, e.kind) << e.verdict;
      // The addresses single out the first entry of the first ledger.
      if (&l != ledgers || &e != entries) {  // the first is the opening state
        EXPECT_NE(engine.draw(), before);
      }
    }
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, MotorForceIsBILSinThetaAndTheCameraOnlyTurnsTheView) {
  load("emf_force");
  struct Case {
    double degrees, current, field;
    const char* note;
  } cases[] = {{90, 3, 0.5, "the most, at right angles"}, {30, 4, 0.8, ""}, {0, 5, 1, "none, I parallel to B"},
               {150, 1.5, 0.3, ""}, {180, 3, 0.6, "none, I parallel to B"}};
  for (const auto& c : cases) {
    auto before = engine.draw();
    step({{"angle", c.degrees}, {"current", c.current}, {"field", c.field}, {"cameraYaw", 35.0}, {"cameraPitch", 20.0}});
    // The wire is 0.2 m long: 3 A in 0.5 T at right angles gives 0.3 N, and 4 A in 0.8 T at 30°
    // gives 0.32 N. At 180° the computed sine is not quite zero, but far below the tolerance.
    EXPECT_NEAR(figure("force"), c.field * c.current * 0.2 * std::sin(c.degrees * kPi / 180), 0.00006) << c.degrees;
    // An empty note is found at position 0, so the cases without one pass here.
    EXPECT_NE(engine.readStatus()->message.find(c.note), std::string::npos) << engine.readStatus()->message;
    EXPECT_NE(engine.draw(), before);
  }
  step({{"angle", 60.0}, {"current", 2.0}, {"field", 0.5}, {"cameraYaw", 35.0}, {"cameraPitch", 20.0}});
  auto front = engine.draw();
  double force = figure("force");
  step({{"angle", 60.0}, {"current", 2.0}, {"field", 0.5}, {"cameraYaw", -70.0}, {"cameraPitch", 60.0}});
  EXPECT_NE(engine.draw(), front);  // orbiting turns the arrows
  // Both numbers are read from the status text, so they can be compared exactly.
  EXPECT_EQ(figure("force"), force);  // and not the force
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, NeuronLabelsStayOnTheirPartsAndAWrongDropNamesThePart) {
  load("bio_neuron");
  const std::vector<std::tuple<std::string, double, double>> parts{  // label k names part k
      {"dendrite", 55, 115}, {"nucleus", 110, 170}, {"cell body", 125, 205},
      {"axon", 170, 170}, {"myelin sheath", 245, 170}, {"axon terminal", 350, 170}};
  // Labels start in two rows of three. Label 4 is the second in the second row, with its grip at
  // (165, 331).
  std::vector<std::pair<double, double>> at;  // each label's grip point
  for (int k = 0; k < 6; ++k) at.emplace_back(20 + 125 * (k % 3) + 20, 290 + 30 * (k / 3) + 11);
  // The part each label lies on, or -1 while it is at home.
  std::vector<int> on(6, -1);
  // Drags label k from where it was last left and keeps at and on in step with the page, so moves
  // can be chained. A part of -1 says that the drop misses and the label goes back home.
  auto move = [&](int k, double x, double y, int part) {
    auto before = engine.draw();
    drag(at[k].first, at[k].second, x, y);
    on[k] = part;
    // Writing 20.0 and 290.0 makes both arms of the conditional a pair of doubles; they must have
    // the same type.
    at[k] = part < 0 ? std::pair{20.0 + 125 * (k % 3) + 20, 290.0 + 30 * (k / 3) + 11} : std::pair{x, y};
    EXPECT_NE(engine.draw(), before) << k;
    int right = 0;
    for (int i = 0; i < 6; ++i) right += on[i] == i;
    EXPECT_NEAR(figure("correctly placed"), right, 0);
  };
  move(4, 170, 170, 3);  // the myelin sheath's label on the axon
  EXPECT_EQ(engine.readStatus()->kind, "wrong");
  EXPECT_NE(engine.readStatus()->message.find("That part is the axon, not the myelin sheath"), std::string::npos)
      << engine.readStatus()->message;
  // The misplaced label is moved off the axon first, before label 3 has to go there.
  for (int k : {4, 0, 1, 2, 3, 5}) {
    // Dropped 5 px off the part's point both ways, which must still count as on the part.
    move(k, std::get<1>(parts[k]) + 5, std::get<2>(parts[k]) - 5, k);
    EXPECT_EQ(engine.readStatus()->kind, "right") << k;
  }
  EXPECT_NE(engine.readStatus()->message.find("All six parts named"), std::string::npos) << engine.readStatus()->message;
  move(2, 200, 60, -1);  // dropped away from every part, it goes home
  EXPECT_NEAR(figure("correctly placed"), 5, 0);
  // Starts from the home position that the move before put back into at.
  move(2, 125, 205, 2);  // and can be picked up from there again
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, IsomerTapSaysWhichIsomerWasPicked) {
  load("organic_isomers");
  const char* names[] = {"pentane", "2-methylbutane", "2,2-dimethylpropane"};  // panels left to right
  EXPECT_NE(engine.readStatus()->message.find("formulas C5H12, C5H12, C5H12"), std::string::npos)
      << engine.readStatus()->message;
  for (int wanted = 0; wanted < 3; ++wanted)
    for (int tapped : {(wanted + 1) % 3, wanted}) {
      step({{"find", std::string(names[wanted])}});
      auto before = engine.draw();
      engine.pointer(0, 70 + 130 * tapped, 170);  // panels 120 wide from x 10, 130 apart
      engine.pointer(2, 70 + 130 * tapped, 170);
      auto status = engine.readStatus();
      std::string picked = names[tapped];
      if (tapped == wanted) {
        EXPECT_EQ(status->kind, "right");
        // rfind with position 0 can only match at the start, so this checks how the message
        // begins. The comma ends the name.
        EXPECT_EQ(status->message.rfind("Right: " + picked + ", ", 0), 0u) << status->message;
      } else {
        EXPECT_EQ(status->kind, "wrong");
        EXPECT_EQ(status->message.rfind(std::string("Not ") + names[wanted] + ": you picked " + picked + ", ", 0), 0u)
            << status->message;
      }
      EXPECT_NE(status->message.find("C5H12"), std::string::npos);
      EXPECT_NE(engine.draw(), before);
    }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

TEST_F(Shipped, NextTokenSoftmaxFollowsTheTemperatureAndTapsSampleIt) {
  load("llm_next_token");
  const std::vector<std::pair<std::string, double>> logits{{"mat", 3.2}, {"floor", 2.5}, {"sofa", 2.1}, {"roof", 1.2}, {"moon", 0.3}};
  auto softmax = [&](double t) {
    std::vector<double> p;
    double sum = 0;
    // Taking off the largest logit leaves the shares unchanged and keeps the exponents at 0 or
    // below. At temperature 1 the terms are 1, 0.497, 0.333, 0.135 and 0.055, so "mat" gets 49.5%.
    // At 0 the division is avoided and the top token gets everything.
    for (const auto& [token, l] : logits) sum += p.emplace_back(t == 0 ? (l == 3.2) : std::exp((l - 3.2) / t));
    for (auto& v : p) v /= sum;
    return p;
  };
  // The seed runs on through all the taps at all temperatures. An entropy of -1 lets the first
  // value, 0 bits, pass as larger.
  double seed = 1, lastEntropy = -1;
  for (double t : {0.0, 0.5, 1.0, 2.0}) {
    auto before = engine.draw();
    step({{"temperature", t}});
    auto p = softmax(t);
    double entropy = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_NEAR(figure(logits[i].first), p[i] * 100, 0.06) << logits[i].first << " at " << t;
      // A share of 0 adds nothing, but 0 × log 0 would turn the sum into NaN.
      if (p[i] > 0) entropy -= p[i] * std::log2(p[i]);
    }
    EXPECT_NEAR(figure("uncertainty"), entropy, 0.0006) << t;
    EXPECT_GT(entropy, lastEntropy);  // cooler is more certain, with the same ranking
    lastEntropy = entropy;
    EXPECT_NE(engine.draw(), before);
    for (int taps = 0; taps < 3; ++taps) {
      engine.pointer(0, 200, 200);
      engine.pointer(2, 200, 200);
      // One draw for each tap, so the experiment must not use any in between.
      seed = std::fmod(seed * 16807, 2147483647.0);
      double draw = seed / 2147483647.0, running = 0;
      // Walks up the running total to the first token where it exceeds the draw. The bound on k
      // keeps rounding in the last total from leading past the end.
      size_t k = 0;
      while ((running += p[k]) <= draw && k + 1 < p.size()) ++k;
      EXPECT_NE(engine.readStatus()->message.find("sampled " + logits[k].first), std::string::npos)
          << engine.readStatus()->message;
      if (t == 0) {
        // The first share is already 1, and the draw is below it.
        EXPECT_EQ(k, 0u);  // all on the top token
      }
    }
  }
  EXPECT_TRUE(engine.errors().empty()) << engine.errorText();
}

}  // namespace
}  // namespace plumo::experiments
