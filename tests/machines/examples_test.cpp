/*
 * Takes the three example machines from their JSON specs through the reader, the audit and the
 * physics step. The first test checks that each spec is read completely and passes the audit. The
 * next turns one joint by hand and follows the motion through the couplings, and the last looks at
 * a coordinate in the raw spec.
 */
#include "machines/examples.h"

#include <gtest/gtest.h>

#include <numbers>

#include "machines/audit.h"
#include "machines/physics.h"
#include "machines/machine_reader.h"

namespace plumo::machines {
namespace {

using nlohmann::json;

// The counts are fixed, so a part, joint or coupling added to an example needs its row changed
// here. An entry the reader skips fails the test with its reason.
TEST(Examples, ReadAndAuditClean) {
  struct Case {
    const char* name;
    json (*builder)();
    size_t parts, joints, couplings;
  };
  const Case cases[] = {{"well hoist", wellHoist, 17, 5, 3},
                        {"turning dial", turningDial, 34, 3, 1},
                        {"dial indicator", dialIndicator, 13, 3, 1}};
  for (const Case& c : cases) {
    MachineSpec s = machineFromSpec(c.builder());
    EXPECT_TRUE(s.skipped.empty()) << c.name << ": " << (s.skipped.empty() ? "" : s.skipped[0]);
    EXPECT_EQ(s.machine.parts.size(), c.parts) << c.name;
    EXPECT_EQ(s.machine.joints.size(), c.joints) << c.name;
    EXPECT_EQ(s.machine.couplings.size(), c.couplings) << c.name;
    EXPECT_TRUE(s.standing) << c.name;
    MachineAudit a = auditMachine(s.machine.parts, s.allowOverlap, 0.0);
    EXPECT_TRUE(a.passes()) << c.name << ": " << a.toString();
    // Building the spec twice must give equal JSON, so a builder may not depend on anything that
    // changes between calls.
    EXPECT_EQ(c.builder(), c.builder()) << c.name;
  }
}

// A joint set by hand, then the one settle step that carries it through the couplings.
MachineState setAndSettle(const Machine& m, const std::string& part, double value) {
  MachineState s = step(m, m.initialState(), kStep).state;
  s.positions[part] = value;
  // Without speed the joint stays where it was put, and the second step only has to bring the
  // coupled joints into line.
  s.velocities[part] = 0;
  return step(m, s, kStep).state;
}

TEST(Examples, CouplingsCarryAHandTurn) {
  const double turn = 2 * std::numbers::pi;
  Machine hoist = machineFromSpec(wellHoist()).machine;
  MachineState s = setAndSettle(hoist, "crank_shaft", turn);
  // One turn is 6.2832. The winch turns back by a third of it, the bucket moves 8 units per radian
  // of the winch, and the fly shaft turns back by a twelfth. The expected values are rounded,
  // hence the wider tolerance.
  EXPECT_NEAR(s.positions.at("winch_shaft"), -2.0944, 1e-3);
  EXPECT_NEAR(s.positions.at("bucket"), -16.755, 1e-3);
  EXPECT_NEAR(s.positions.at("fly_shaft"), -0.5236, 1e-3);
  Machine dial = machineFromSpec(turningDial()).machine;
  // One turn of the knob moves the dial a quarter turn the other way.
  EXPECT_NEAR(setAndSettle(dial, "knob", turn).positions.at("dial"), -std::numbers::pi / 2, 1e-9);
  Machine gauge = machineFromSpec(dialIndicator()).machine;
  // A plunger travel of 20 takes the needle round exactly once.
  EXPECT_NEAR(setAndSettle(gauge, "plunger", 20).positions.at("needle"), turn, 1e-9);
}

TEST(Examples, DialMarksCarryTheirRounding) {
  json dial = turningDial();
  // Points into the JSON above, which must stay unchanged while the pointer is in use.
  const json* grad1 = nullptr;
  for (const auto& p : dial["parts"]) {
    if (p["name"] == "grad_1") grad1 = &p;
  }
  ASSERT_TRUE(grad1);
  // Both values fit a radius of 19 at 30 degrees: 19 times the cosine is about 16.454, and 19
  // times the sine is 9.5.
  EXPECT_NEAR((*grad1)["x"].get<double>(), 16.454, 1e-3);
  EXPECT_NEAR((*grad1)["z"].get<double>(), 9.5, 1e-9);
}

}  // namespace
}  // namespace plumo::machines
