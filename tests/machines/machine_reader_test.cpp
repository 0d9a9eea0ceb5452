/*
 * Checks how machineFromSpec turns a JSON description into a MachineSpec, and what it says about
 * entries it cannot use. The reader tests hand in a small JSON value, then compare the machine
 * built, the settings beside it or the list of skipped sentences. An unusable entry is left out or
 * replaced by a default instead of ending the read, so several tests look at both the result and
 * the sentences. Two tests go past the reader: one asks a hand-built Machine for its signal
 * period, the other pins the layout of machineVocabulary().
 */
#include "machines/machine_reader.h"

#include <gtest/gtest.h>

#include <numbers>

namespace plumo::machines {
namespace {

using nlohmann::json;

// Lists are compared whole, so a sentence too many, one too few or a changed order fails the row.
// The row with the most sections fixes their order: couplings, allow_overlap, signals, trace,
// labels, about. The number in brackets is the position in the JSON list counted from 0, with
// unusable entries counted too.
TEST(SpecReader, SkippedSentences) {
  struct Case {
    const char* spec;
    std::vector<std::string> skipped;
  };
  // The last row is the counterpart to the vertex bound: 16 profile points times 1024 segments is
  // 16384, far below 1000000, so no sentence is expected.
  const Case cases[] = {
      {R"({})", {"\"parts\" is missing or is not a list; nothing to build"}},
      {R"({"parts": 5, "gravity": 2})", {"\"parts\" is missing or is not a list; nothing to build"}},
      {R"({"parts": []})", {}},
      {R"({"parts": [{"name": "c", "kind": "cone"}, {"kind": "box"}]})",
       {"parts[0] (\"c\") was not built: kind \"cone\" is not one of box, cylinder, lathe, tube, extrude",
        "parts[1] was not built: it has no name or no usable kind"}},
      {R"({"parts": [3, {"name": "", "kind": "box"}, {"name": "l", "kind": "lathe", "profile": [[1, 0]]}]})",
       {"parts[0] is not an object", "parts[1] (\"\") was not built: it has no name or no usable kind",
        "parts[2] (\"l\") was not built: it has no name or no usable kind"}},
      {R"({"parts": [{"name": "a", "kind": "box"}], "joints": [1, {"kind": "hinge"}, {"part": "a", "kind": "wheel"},
           {"part": "a", "kind": 5}, {"part": "z", "kind": "hinge"}]})",
       {"joints[0] is not an object", "joints[1] does not name a part",
        "joints[2] (\"a\") has kind \"wheel\", which is not one of fixed, hinge, slider",
        "joints[3] (\"a\") has kind \"5\", which is not one of fixed, hinge, slider",
        "joints[4] moves \"z\", which is not a part here"}},
      {R"({"parts": [{"name": "a", "kind": "box"}, {"name": "b", "kind": "box"}],
           "joints": [{"part": "a", "kind": "hinge"}],
           "couplings": [{"driver": "a", "kind": "gear"}, {"driver": "a", "driven": "b", "kind": "gear"}],
           "allow_overlap": [["a"], ["a", "q"]],
           "signals": [{"part": "b"}, {"part": "a", "control": "speed"}],
           "trace": "x", "labels": [{"part": "a"}], "about": [{"part": "q", "text": "t"}]})",
       {"couplings[0] needs a driver, a driven and a kind from gear, belt, rope",
        "couplings[1] joins \"a\" to \"b\", and both have to be joints for motion to pass between them",
        "allow_overlap[0] is not a pair of part names", "allow_overlap[1] names \"a\" and \"q\"; both must be parts",
        "signals[0] drives \"b\", which has no joint to drive",
        "signals[1] wants to control \"speed\"; it must be one of amplitude, hz, phase, centre",
        "\"trace\" is not an object", "labels[0] on \"a\" has no text", "about[0] describes \"q\", which is not a part"}},
      {R"({"parts": [{"name": "a", "kind": "box"}], "trace": {"part": 5}})",
       {"trace follows \"5\", which is not a part"}},
      {R"({"parts": [{"name": "a", "kind": "box"}], "joints": [{"part": "a", "kind": "hinge", "inertia": 0}]})",
       {"joints[0] (\"a\") has inertia 0; it must be above 0, so it is derived from the part"}},
      {R"({"parts": [{"name": "a", "kind": "box"}], "joints": [{"part": "a", "kind": "hinge", "inertia": -2.5}]})",
       {"joints[0] (\"a\") has inertia -2.5; it must be above 0, so it is derived from the part"}},
      {R"({"parts": [{"name": "big", "kind": "lathe", "segments": 1024,
           "profile": [[1,0],[1,1],[1,2],[1,3],[1,4],[1,5],[1,6],[1,7],[1,8],[1,9],[1,10],[1,11],[1,12],[1,13],[1,14],[1,15]]}]})",
       {}},
  };
  for (const Case& c : cases) {
    MachineSpec s = machineFromSpec(json::parse(c.spec));
    // The spec is streamed because the rows share this one line; without it a failure would not
    // tell which row broke.
    EXPECT_EQ(s.skipped, c.skipped) << c.spec;
  }
}

// Without a "parts" list the other fields are not taken over either: gravity stays 9.81 although
// the map says 3, and standing stays true although it says false.
TEST(SpecReader, EmptyMapGivesEmptyMachine) {
  MachineSpec s = machineFromSpec(json::parse(R"({"standing": false, "gravity": 3})"));
  EXPECT_TRUE(s.machine.parts.empty());
  EXPECT_DOUBLE_EQ(s.machine.gravity, 9.81);
  EXPECT_TRUE(s.standing);
}

TEST(SpecReader, TooLargeMeshIsNotBuilt) {
  json profile = json::array();
  // The bound is passed by a small margin: 1000 points times 1024 segments is 1024000 vertices.
  // The pair {1, i} has no string in front, so nlohmann stores it as the list [1, i] and not as a
  // key with a value.
  for (int i = 0; i < 1000; ++i) profile.push_back({1, i});
  json spec = {{"parts", {{{"name", "huge"}, {"kind", "lathe"}, {"segments", 1024}, {"profile", profile}}}}};
  MachineSpec s = machineFromSpec(spec);
  EXPECT_TRUE(s.machine.parts.empty());
  EXPECT_EQ(s.skipped, std::vector<std::string>{
                           "parts[0] (\"huge\") was not built: its mesh would have more than 1000000 vertices"});
}

// Parts each within their own bound can still add up past the machine's; the part that would
// pass it is left out and the parts after it that fit are built.
TEST(SpecReader, TooManyVerticesInAllLeavesOutThePartThatPassesTheBound) {
  // Each lathe has 600 times 1024 = 614400 vertices, which fits alone, but two make 1228800. Both
  // numbers matter: with 1000 points the first part would already fail by its own bound.
  json profile = json::array();
  for (int i = 0; i < 600; ++i) profile.push_back({1, i});
  json lathe = {{"kind", "lathe"}, {"segments", 1024}, {"profile", profile}};
  json first = lathe, second = lathe;
  first["name"] = "first";
  second["name"] = "second";
  json spec = {{"parts", {first, second, {{"name", "small"}, {"kind", "box"}}}}};
  MachineSpec s = machineFromSpec(spec);
  std::vector<std::string> names;
  for (const Part& p : s.machine.parts) names.push_back(p.name);
  // "small" is built after "second" was refused, so the refused part's vertices must not stay in
  // the running total.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "small"}));
  EXPECT_EQ(s.skipped, std::vector<std::string>{"parts[1] (\"second\") was not built: the machine's meshes would "
                                                "have more than 1000000 vertices in all"});
}

// A fractional segment count is rounded and a huge one is capped, while one that is too small
// gives no vertices at all.
TEST(SpecReader, SegmentsAreRoundedAndBounded) {
  struct Case {
    json segments;
    size_t vertices;  // capped cylinder: 4 per segment
  };
  // 23.5 rounds to 24, and 24 times 4 is 96. 1e300 is held at 1024, which gives 4096; it must be
  // bounded before any conversion to an integer type, since it fits none.
  const Case cases[] = {{23.5, 96}, {1e300, 4096}, {-5, 0}, {2, 0}};
  for (const Case& c : cases) {
    json spec = {{"parts", {{{"name", "c"}, {"kind", "cylinder"}, {"segments", c.segments}}}}};
    MachineSpec s = machineFromSpec(spec);
    // A result of 0 stands both for a part that was not built and for an empty mesh.
    size_t got = s.machine.parts.empty() ? 0 : s.machine.parts[0].mesh.vertexCount();
    EXPECT_EQ(got, c.vertices) << c.segments.dump();
  }
}

TEST(SpecReader, TraceSamples) {
  struct Case {
    json samples;
    int expected;
  };
  // The count is rounded and then held between 2 and 2000: 1 becomes 2, 2.5 becomes 3, 5000
  // becomes 2000. A missing or non-numeric value gives the default 180.
  const Case cases[] = {{1, 2}, {2.5, 3}, {5000, 2000}, {json(), 180}, {"7", 180}};
  for (const Case& c : cases) {
    json trace = {{"part", "a"}};
    // A null case means the key is left out altogether, so this row tests absence and not an
    // explicit null.
    if (!c.samples.is_null()) trace["samples"] = c.samples;
    json spec = {{"parts", {{{"name", "a"}, {"kind", "box"}}}}, {"trace", trace}};
    MachineSpec s = machineFromSpec(spec);
    ASSERT_TRUE(s.trace) << c.samples.dump();
    EXPECT_EQ(s.trace->samples, c.expected) << c.samples.dump();
  }
}

TEST(SpecReader, StandingOnlyFalseTurnsItOff) {
  struct Case {
    json value;
    bool standing;
  };
  // Only the JSON boolean false counts. The string "false", the number 0 and null leave the
  // default true in place.
  const Case cases[] = {{"false", true}, {0, true}, {json(), true}, {false, false}, {true, true}};
  for (const Case& c : cases) {
    // The empty list is needed: without "parts" the reader ignores "standing", and the false row
    // could not pass.
    json spec = {{"parts", json::array()}, {"standing", c.value}};
    EXPECT_EQ(machineFromSpec(spec).standing, c.standing) << c.value.dump();
  }
}

TEST(SpecReader, FieldsAndDefaults) {
  json spec = json::parse(R"({
    "parts": [{"name": "a", "kind": "box", "ox": 10}, {"name": "b", "kind": "cylinder", "capped": "false"},
              {"name": "t", "kind": "tube", "path": [[0,0,0],[0,1,0]], "capped": true}],
    "joints": [{"part": "a", "kind": "hinge", "axis": [0, 0, 0]}, {"part": "b", "kind": "slider", "axis": [0, 2, 0], "inertia": 3},
               {"part": "t", "kind": "fixed", "axis": [1, "2", 3]}],
    "allow_overlap": [["b", "a", "t"]],
    "signals": [{"part": "a", "control": null, "hz": 2}, {"part": "b", "hz": 0.5}],
    "about": [{"part": "a", "text": "one"}, {"part": "a", "title": "A", "text": "two"}],
    "labels": [{"part": "a", "text": "arm", "dx": -20}]
  })");
  MachineSpec s = machineFromSpec(spec);
  // gtest evaluates the streamed message only when the check fails, so skipped[0] is not read from
  // an empty list.
  ASSERT_TRUE(s.skipped.empty()) << s.skipped[0];
  const Machine& m = s.machine;
  ASSERT_EQ(m.parts.size(), 3u);
  auto [lo, hi] = meshBounds(m.parts[0].mesh);
  // The default box is 1 wide and centred, so its low edge is -0.5, and "ox" moves the mesh itself
  // by 10.
  EXPECT_DOUBLE_EQ(lo.x, 9.5);
  EXPECT_EQ(m.parts[1].mesh.vertexCount(), 96u);  // capped: "false" is not false
  EXPECT_EQ(m.parts[2].mesh.vertexCount(), 48u);  // 2 rings and 2 caps of 12
  // A zero axis has no direction and falls back to z. Below, [0, 2, 0] is kept at its declared
  // length, and one string among the numbers discards the whole axis.
  EXPECT_EQ(m.joints[0].axis, (V3{0, 0, 1}));
  EXPECT_EQ(m.joints[1].axis, (V3{0, 2, 0}));
  EXPECT_EQ(m.joints[2].axis, (V3{0, 0, 1}));
  EXPECT_EQ(m.joints[1].inertia, 3.0);
  EXPECT_FALSE(m.joints[0].inertia);
  EXPECT_DOUBLE_EQ(m.joints[0].damping, 0.5);
  // The key holds the two names in sorted order, so "b", "a" and "a", "b" allow the same pair; the
  // third name is ignored.
  EXPECT_EQ(s.allowOverlap, std::set<std::string>{"a|b"});
  EXPECT_FALSE(m.signals[0].control);
  // The slower signal decides: 0.5 Hz takes 2 s, while 2 Hz takes 0.5 s.
  EXPECT_DOUBLE_EQ(m.signalPeriod(), 2);
  // Two entries describe "a", and the title and text found are both those of the later one.
  EXPECT_EQ(s.about.at("a").title, "A");
  EXPECT_EQ(s.about.at("a").text, "two");
  ASSERT_EQ(s.labels.size(), 1u);
  EXPECT_EQ(s.labels[0].color, "rgba(226,232,238,1)");
}

TEST(SpecReader, InertiaThatIsNotAboveZeroIsDerived) {
  json spec = json::parse(R"({"parts": [{"name": "a", "kind": "box"}],
    "joints": [{"part": "a", "kind": "hinge", "inertia": 0}, {"part": "a", "kind": "hinge", "inertia": "x"}]})");
  // JSON text has no infinity, so this joint is added in code after parsing.
  spec["joints"].push_back({{"part", "a"}, {"kind", "hinge"}, {"inertia", std::numeric_limits<double>::infinity()}});
  MachineSpec s = machineFromSpec(spec);
  ASSERT_EQ(s.machine.joints.size(), 3u);
  for (const Joint& j : s.machine.joints) EXPECT_FALSE(j.inertia);
  // A string is a wrong type, not a bad inertia: no sentence for it.
  EXPECT_EQ(s.skipped.size(), 2u);
}

TEST(SpecReader, SignalPeriod) {
  Machine m;
  // With no signals, or with none that moves, the period falls back to 1, which avoids a division
  // by a frequency of 0.
  EXPECT_DOUBLE_EQ(m.signalPeriod(), 1);
  m.signals = {Signal{.part = "a", .hz = 0}};
  EXPECT_DOUBLE_EQ(m.signalPeriod(), 1);
  m.signals = {Signal{.part = "a", .hz = 2}, Signal{.part = "b", .hz = 0.5}};
  EXPECT_DOUBLE_EQ(m.signalPeriod(), 2);
}

TEST(SpecReader, TwoJointsOnOnePartShareOneCoordinate) {
  json spec = json::parse(R"({"parts": [{"name": "a", "kind": "box"}],
    "joints": [{"part": "a", "kind": "hinge", "start": 1}, {"part": "a", "kind": "slider", "start": 2}]})");
  Machine m = machineFromSpec(spec).machine;
  EXPECT_EQ(m.joints.size(), 2u);
  // State is keyed by part name, so the second joint's start of 2 replaces the first one's 1,
  // although both joints stay in the list. jointsByPart() likewise keeps the later one.
  EXPECT_DOUBLE_EQ(m.initialState().positions.at("a"), 2);
  EXPECT_EQ(m.jointsByPart().at("a")->kind, JointKind::slider);
}

// The key order is part of the result. A plain nlohmann::json would sort the keys by name;
// ordered_json keeps them as inserted.
TEST(SpecReader, VocabularyKeepsItsOrder) {
  auto v = machineVocabulary();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"script_shape", "part_kinds", "part_common", "joint_kinds", "joint_fields",
                                            "coupling_kinds", "coupling_fields", "machine_fields", "notes"}));
  // These counts are pinned, so adding or removing an entry in the vocabulary means changing them
  // here as well.
  EXPECT_EQ(v["script_shape"]["skeleton"].size(), 16u);
  EXPECT_EQ(v["machine_fields"].size(), 10u);
  EXPECT_EQ(v["notes"].size(), 8u);
  EXPECT_EQ(v["part_kinds"]["extrude"], (nlohmann::ordered_json{"outline (list of [x, y])", "d"}));
}

}  // namespace
}  // namespace plumo::machines
