/*
 * Drives MachineViewModel without any user interface, through the calls a view would make: frames,
 * sliders, wheel, drag, taps and controls. Constructing a model reads the spec, audits it and
 * takes one settle step, so the simulated time starts at 1/120 s and not at 0. After that, frames
 * advance a machine that runs by itself, whereas one that does not run moves by a step when a
 * slider is set. The tests read results back through the state, the slider rows, the status texts
 * and the draw commands.
 */
#include "machines/machine_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "machines/examples.h"

namespace plumo::machines {
namespace {

using nlohmann::json;

// Standing is passed separately from the spec's own "standing" entry, so a test that wants it off
// sets both.
MachineViewConfig configOf(json spec, bool standing = true) {
  MachineViewConfig c;
  c.title = "m";
  c.spec = std::move(spec);
  c.standing = standing;
  return c;
}

json signalMachine() {
  return json::parse(R"({"parts": [{"name": "spot", "kind": "box", "y": 0.5}],
    "joints": [{"part": "spot", "kind": "slider", "axis": [1, 0, 0]}],
    "signals": [{"part": "spot", "amplitude": 1, "hz": 1, "control": "hz", "min": 0.5, "max": 4}]})");
}

// Turns simulated time back into a whole number of steps of 1/120 s. Rounding is needed because
// the summed time is not an exact multiple, and truncation could lose a step.
int stepsOf(const MachineViewModel& m) { return static_cast<int>(std::lround(m.state().time * 120)); }

TEST(MachineViewModel, SignalMachineRunsOnFrames) {
  MachineViewModel m(configOf(signalMachine()));
  EXPECT_TRUE(m.running());
  EXPECT_EQ(stepsOf(m), 1);  // the settle step
  // The first two frames return false and step nothing; time counts from the second. From 16667 to
  // 40000 µs is 23.3 ms, or 2.8 steps: two are taken, and with the settle step that makes 3.
  EXPECT_FALSE(m.frame(0));
  EXPECT_FALSE(m.frame(16'667));
  EXPECT_TRUE(m.frame(40'000));  // 23.3 ms: two steps
  EXPECT_EQ(stepsOf(m), 3);
}

// At 144 Hz a frame lasts 6.9 ms, less than one step of 8.3 ms. The remainder has to be carried
// from frame to frame, otherwise no frame would ever step.
TEST(MachineViewModel, FastDisplaysKeepPace) {
  MachineViewModel m(configOf(signalMachine()));
  const int before = stepsOf(m);
  for (int i = 0; i <= 144; ++i) m.frame(static_cast<int64_t>(std::llround(i * 1e6 / 144)));
  // 143 frame intervals stepped (the first two frames do not): 143/144 s.
  EXPECT_NEAR(stepsOf(m) - before, 120, 1);
}

TEST(MachineViewModel, LongFrameIsCapped) {
  MachineViewModel m(configOf(signalMachine()));
  // Two frames come first because stepping begins only with the third. The 500 ms that follow
  // would be 60 steps, and 8 are taken.
  m.frame(0);
  m.frame(10'000);
  const int before = stepsOf(m);
  m.frame(510'000);
  EXPECT_EQ(stepsOf(m) - before, 8);
}

TEST(MachineViewModel, FreeHingeMovesOnlyBySettleSteps) {
  MachineViewModel m(configOf(json::parse(R"({"parts": [{"name": "p", "kind": "box", "ox": 10}],
    "joints": [{"part": "p", "kind": "hinge", "mass": 1, "start": 0.3}], "standing": false})"),
                              false));
  // The hinge has neither a signal nor a motor, so the model is not running and frame() leaves it
  // alone. The position is still below the declared 0.3, because of the settle step at
  // construction.
  EXPECT_FALSE(m.running());
  EXPECT_NEAR(m.state().positions.at("p"), 0.2919806, 1e-7);
  EXPECT_FALSE(m.frame(100'000));
  ASSERT_EQ(m.jointRows().size(), 1u);
  m.setJoint(0, std::numbers::pi / 2);
  SliderRowModel row = m.jointRows()[0];
  EXPECT_EQ(row.unit, "rad");
  EXPECT_DOUBLE_EQ(row.min, -6.2832);
  // setJoint() takes a settle step after placing the joint, so gravity has already pulled the
  // value under what was set.
  EXPECT_LT(row.value, std::numbers::pi / 2);  // one step under gravity
  // A row with a fixed value is built by hand to test the text, since the live row has moved away
  // from a quarter turn.
  SliderRowModel quarter{"p", -6.2832, 6.2832, std::numbers::pi / 2, "rad"};
  EXPECT_EQ(quarter.reading(), "1.57 rad");
}

TEST(MachineViewModel, SliderRanges) {
  MachineViewModel m(configOf(json::parse(R"({"parts": [{"name": "a", "kind": "box"}, {"name": "b", "kind": "box"},
    {"name": "c", "kind": "box"}],
    "joints": [{"part": "a", "kind": "hinge", "min": 0}, {"part": "b", "kind": "slider"},
               {"part": "c", "kind": "hinge", "min": 2, "max": 1}]})")));
  auto rows = m.jointRows();
  ASSERT_EQ(rows.size(), 3u);
  // A limit given in the spec is kept and the open side gets a default: one full turn for a hinge,
  // 60 units for a slider. Where min 2 lies above max 1, the max is raised to 2, so the range is a
  // single point and the value is held there.
  EXPECT_EQ(rows[0].min, 0);
  EXPECT_EQ(rows[0].max, 6.2832);
  EXPECT_EQ(rows[1].min, -60);
  EXPECT_EQ(rows[1].unit, "units");
  EXPECT_EQ(rows[2].min, 2);
  EXPECT_EQ(rows[2].max, 2);
  EXPECT_EQ(rows[2].value, 2);
  MachineViewModel s(configOf(signalMachine()));
  auto inputs = s.inputRows();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].row.label, "spot hz");
  EXPECT_EQ(inputs[0].row.unit, "Hz");
  EXPECT_TRUE(s.jointRows().empty());  // a signal's joint gets no slider
  // The signal's "control" is "hz", so the input writes to the frequency and not to the amplitude.
  s.setInput(0, 3);
  EXPECT_EQ(s.machine().signals[0].hz, 3);
}

TEST(MachineViewModel, WheelZoomIsBounded) {
  MachineViewModel m(configOf(wellHoist()));
  for (int i = 0; i < 10; ++i) m.wheel(1);
  // Each notch multiplies the zoom by 0.9. Ten notches give about 0.349; fourteen would give
  // 0.229, so the lower bound of 0.25 takes over.
  EXPECT_NEAR(m.zoom(), std::pow(0.9, 10), 1e-12);
  for (int i = 0; i < 4; ++i) m.wheel(1);
  EXPECT_EQ(m.zoom(), 0.25);
}

TEST(MachineViewModel, StatusLine) {
  // Two findings (a floating box, two overlapping boxes) and one skipped entry.
  MachineViewModel m(configOf(json::parse(R"({"parts": [{"name": "a", "kind": "box", "y": 0.5},
    {"name": "b", "kind": "box", "y": 0.5}, {"name": "c", "kind": "box", "y": 9, "x": 9},
    {"name": "d", "kind": "box", "y": 0.5, "x": 5}, {"name": "e", "kind": "box", "y": 0.5, "x": -5}, {"name": "x"}]})")));
  // The count covers the five parts that were built. "d" and "e" rest on the floor away from the
  // rest and add no finding, so both findings come from the overlap of "a" and "b" and from "c" in
  // the air.
  EXPECT_EQ(m.statusText(), "5 parts \u00b7 2 findings, 1 skipped");
  EXPECT_NE(m.statusTooltip().find("\u2022 skipped: parts[5] (\"x\") was not built"), std::string::npos);
  MachineViewModel clean(configOf(dialIndicator()));
  EXPECT_EQ(clean.statusText(), "13 parts \u00b7 audit clear");
  EXPECT_EQ(clean.statusTooltip(), "Every check at zero.");
}

TEST(MachineViewModel, GalleryMachinesFollowTheirSliders) {
  MachineViewModel hoist(configOf(wellHoist()));
  ASSERT_EQ(hoist.freeJoints().size(), 2u);
  EXPECT_EQ(hoist.freeJoints()[0].part, "crank_shaft");
  hoist.setJoint(0, 2 * std::numbers::pi);
  // One turn of the crank is 6.2832. The winch shaft turns a third of that backwards, 2.0944, the
  // bucket moves 8 units per radian of the winch, 16.755, and the fly shaft turns a twelfth,
  // 0.5236.
  EXPECT_NEAR(hoist.state().positions.at("winch_shaft"), -2.0944, 1e-3);
  EXPECT_NEAR(hoist.state().positions.at("bucket"), -16.755, 1e-3);
  EXPECT_NEAR(hoist.state().positions.at("fly_shaft"), -0.5236, 1e-3);
}

// Joint and camera are both moved first, so that neither check can pass merely because nothing had
// changed.
TEST(MachineViewModel, ResetRestoresCameraAndStart) {
  MachineViewModel m(configOf(turningDial()));
  m.setJoint(0, 3);
  m.drag(50, 20);
  m.reset();
  EXPECT_EQ(m.yaw(), MachineViewModel::kDefaultYaw);
  EXPECT_EQ(m.pitch(), MachineViewModel::kDefaultPitch);
  EXPECT_EQ(m.state().positions.at("knob"), 0);
}

TEST(MachineViewModel, NewDeclarationBringsItsOwnAuditAndSliders) {
  MachineViewConfig c = configOf(json::object());
  ExpControl size;
  size.key = "n";
  size.min = 1;
  size.max = 3;
  size.defaultValue = 1.0;
  c.controls = {size};
  // std::get throws if the variant holds another type, so the control's default and the values set
  // below have to be doubles.
  c.rebuild = [](const std::map<std::string, ExpValue>& v) -> std::optional<json> {
    const double n = std::get<double>(v.at("n"));
    json parts = json::array(), joints = json::array();
    for (int i = 0; i < static_cast<int>(n); ++i) {
      std::string name = "p" + std::to_string(i);
      parts.push_back({{"name", name}, {"kind", "box"}, {"y", 0.5}});  // all in one place: they overlap
      joints.push_back({{"part", name}, {"kind", "hinge"}});
    }
    return json{{"parts", parts}, {"joints", joints}};
  };
  MachineViewModel m(c);
  // The configured spec is an empty object, so this one part shows that the constructor already
  // ran rebuild with the default value 1.
  EXPECT_EQ(m.statusText(), "1 parts \u00b7 audit clear");
  m.setControl("n", 3.0);
  // Three boxes in one place overlap in three pairs. reset() later puts the control back to 1 and
  // rebuilds, which leaves a single box and no pair.
  EXPECT_EQ(m.statusText(), "3 parts \u00b7 3 findings");
  EXPECT_EQ(m.jointRows().size(), 3u);
  m.setControl("n", 2.0);
  EXPECT_EQ(m.jointRows().size(), 2u);
  m.reset();
  EXPECT_EQ(m.jointRows().size(), 1u);
  EXPECT_EQ(m.statusText(), "1 parts \u00b7 audit clear");
}

TEST(MachineViewModel, RebuildWithoutMapOnlyStoresTheValue) {
  MachineViewConfig c = configOf(dialIndicator());
  ExpControl k;
  k.key = "k";
  c.controls = {k};
  c.rebuild = [](const std::map<std::string, ExpValue>&) -> std::optional<json> { return std::nullopt; };
  MachineViewModel m(c);
  m.setControl("k", 0.7);
  EXPECT_EQ(std::get<double>(m.values().at("k")), 0.7);
  // With no new map from rebuild, the machine already loaded stays, here with its 13 parts.
  EXPECT_EQ(m.spec().machine.parts.size(), 13u);
}

TEST(MachineViewModel, TapSelectsAndDeselects) {
  MachineViewModel m(configOf(json::parse(R"({"parts": [{"name": "b", "kind": "box", "y": 0.5}],
    "about": [{"part": "b", "title": "Block", "text": "A block."}]})")));
  // Drawing comes first to give the model a canvas size. The point (300, 190) is the middle of 600
  // by 380, where the only box is framed; (2, 2) is empty background.
  m.drawing(600, 380);
  m.tap(300, 190);
  ASSERT_EQ(m.selected(), "b");
  EXPECT_EQ(m.aboutCard()->title, "Block");
  m.tap(300, 190);
  EXPECT_FALSE(m.selected());
  m.tap(300, 190);
  m.tap(2, 2);
  EXPECT_FALSE(m.selected());
}

TEST(MachineViewModel, NonFinitePartIsFoundAndNotDrawn) {
  json spec = json::parse(R"({"parts": [{"name": "ok", "kind": "box", "y": 0.5}]})");
  // JSON text cannot hold a NaN, so the part is added in code after parsing.
  spec["parts"].push_back({{"name", "bad"}, {"kind", "box"}, {"x", std::nan("")}, {"y", 0.5}});
  MachineViewModel m(configOf(spec));
  ASSERT_FALSE(m.audit().passes());
  EXPECT_EQ(m.audit().findings[0].toString(),
            "degenerateGeometry: has a coordinate that is not finite; the whole part vanishes (bad)");
  auto cmds = m.drawing(600, 380);
  // Only "ok" is drawn: three visible faces of two triangles each.
  EXPECT_EQ(cmds.size(), 6u);
}

}  // namespace
}  // namespace plumo::machines
