/*
 * Runs the machine audit on small machines and compares the findings it returns. Most machines are
 * written as JSON and go through the spec reader first, while the degenerate and off-frame ones
 * are built directly as parts. Tests compare complete texts where the wording matters and filter
 * by check where other findings may appear beside the one of interest. The slab test looks at the
 * boxes that a single mesh is divided into.
 */
#include "machines/audit.h"
#include "machines/scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "machines/machine_reader.h"

namespace plumo::machines {
namespace {

using nlohmann::json;

// Keeps the audit's own order, so comparing the result also fixes the order of the findings.
std::vector<std::string> texts(const MachineAudit& a) {
  std::vector<std::string> out;
  for (const auto& f : a.findings) out.push_back(f.toString());
  return out;
}

// Reads the spec and passes on the overlaps it allows. The ground lies at y 0 unless a test gives
// another value or none.
MachineAudit audit(const char* spec, std::optional<double> ground = 0.0) {
  MachineSpec s = machineFromSpec(json::parse(spec));
  return auditMachine(s.machine.parts, s.allowOverlap, ground);
}

TEST(Audit, Findings) {
  struct Case {
    const char* spec;
    std::vector<std::string> findings;
  };
  // The allowed pair is written as b, a and still covers a, b. The box at y 1.52 counts as
  // supported with a gap of 0.02, although it meets the lower box only along an edge. A shared
  // volume of 0.01 is too small to report.
  const Case cases[] = {
      {R"({"parts": []})", {}},
      {R"({"parts": [{"name": "f", "kind": "box", "y": 3}]})",
       {"unsupported: \"f\" rests on nothing \u2014 its underside is at y=2.50 with no part beneath it and the ground "
        "at y=0.00 (f)"}},
      {R"({"parts": [{"name": "f", "kind": "box", "y": 0.54}, {"name": "g", "kind": "box", "y": 0.56, "x": 5}]})",
       {"unsupported: \"g\" rests on nothing \u2014 its underside is at y=0.06 with no part beneath it and the ground "
        "at y=0.00 (g)"}},
      {R"({"parts": [{"name": "a", "kind": "box", "y": 0.5}, {"name": "b", "kind": "box", "y": 0.5}]})",
       {"interpenetration: \"a\" and \"b\" share about 1.00 cubic units; painter's order cannot order two "
        "overlapping solids. Split one so their visible faces do not cross, or declare the overlap if it is meant "
        "and hidden (a, b)"}},
      {R"({"parts": [{"name": "a", "kind": "box", "y": 0.5}, {"name": "b", "kind": "box", "y": 0.5}],
           "allow_overlap": [["b", "a"]]})",
       {}},
      {R"({"parts": [{"name": "low", "kind": "box", "y": 0.5}, {"name": "top", "kind": "box", "y": 1.52, "x": 1}]})", {}},
      {R"({"parts": [{"name": "a", "kind": "box", "y": 0.5}, {"name": "b", "kind": "box", "w": 0.01, "y": 0.5}]})", {}},
      {R"({"parts": [{"name": "a", "kind": "box", "y": 0.5, "parent": "nobody"}]})",
       {"missingParent: \"a\" names parent \"nobody\", which is not in the machine; it draws where it was declared "
        "instead of where its parent is (a, nobody)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(audit(c.spec)), c.findings) << c.spec;
}

// The parents run a to b to c and back to a, while d only leads into that ring. The ring is
// reported once and without d, whichever part the search starts from.
TEST(Audit, ParentCycleFoundOnceFromItsSmallestName) {
  const char* spec = R"({"parts": [{"name": "b", "kind": "box", "parent": "c"}, {"name": "a", "kind": "box", "parent": "b"},
    {"name": "c", "kind": "box", "parent": "a"}, {"name": "d", "kind": "box", "parent": "a"}]})";
  MachineAudit a = audit(spec, std::nullopt);
  std::vector<AuditFinding> cycles;
  for (const auto& f : a.findings) {
    // The boxes all stand in the same place, so findings of other kinds can appear too and are
    // filtered out.
    if (f.check == AuditCheck::parentCycle) cycles.push_back(f);
  }
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].partNames, (std::vector<std::string>{"a", "b", "c"}));
  // A part that is its own parent is a ring of one.
  MachineAudit self = audit(R"({"parts": [{"name": "s", "kind": "box", "parent": "s", "y": 0.5}]})");
  ASSERT_FALSE(self.passes());
  EXPECT_EQ(self.findings[0].partNames, std::vector<std::string>{"s"});
}

// Three parts share the name a. The two after the first count as duplicates, and the three give
// three overlapping pairs, so overlaps are compared by part and not by name. Part b stands apart
// at x 9.
TEST(Audit, DuplicateNames) {
  MachineAudit a = audit(R"({"parts": [{"name": "a", "kind": "box", "y": 0.5}, {"name": "b", "kind": "box", "x": 9, "y": 0.5},
    {"name": "a", "kind": "box", "y": 0.5}, {"name": "a", "kind": "box", "y": 0.5}]})");
  int duplicates = 0, overlaps = 0;
  for (const auto& f : a.findings) {
    duplicates += f.check == AuditCheck::duplicateName;
    overlaps += f.check == AuditCheck::interpenetration;
  }
  EXPECT_EQ(duplicates, 2);
  EXPECT_EQ(overlaps, 3);  // every pair of parts named a
}

TEST(Audit, Degeneracy) {
  Part flat;
  flat.name = "flat";
  // The first triangle has its corners on one line and so no area; the second is a real one. That
  // gives 1 of 2.
  flat.mesh = Mesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5});
  Part nan;
  nan.name = "nan";
  nan.mesh = box(1, 1, 1);
  // The mesh itself is finite. The bad value sits in the position, so the audit has to look at the
  // placed part.
  nan.position = {NAN, 0, 0};
  Part empty;
  empty.name = "empty";
  MachineAudit a = auditMachine({flat, nan, empty}, {}, std::nullopt);
  EXPECT_EQ(texts(a), (std::vector<std::string>{
                          "degenerateGeometry: 1 of 2 faces have no area; they contribute nothing and make the depth "
                          "sort do more work for it (flat)",
                          "degenerateGeometry: has a coordinate that is not finite; the whole part vanishes (nan)",
                          "degenerateGeometry: has no triangles, so it draws as nothing at all (empty)"}));
  // Placing the mesh spreads the bad value to its vertices, and no box may come out of that.
  EXPECT_TRUE(chunkBounds(composedMesh(nan, indexParts({nan}))).empty());
}

TEST(Audit, ChunkSlabs) {
  // A triangle goes whole into the slab of its centre; empty slabs give no box.
  EXPECT_EQ(chunkBounds(box(100, 10, 10)).size(), 4u);  // 10 slabs; centres at -50, -16.7, 16.7, 50
  // The triangle centres lie at -10, -3.3, 3.3 and 10, on both sides of the middle, and two boxes
  // remain.
  EXPECT_EQ(chunkBounds(box(20, 10, 10)).size(), 2u);
  EXPECT_EQ(chunkBounds(box(1, 1, 1)).size(), 1u);
  EXPECT_EQ(chunkBounds(cylinder(1, 100, 12, false)).size(), 2u);  // 16 slabs, side centres at ±16.7
}

TEST(Audit, OffFrame) {
  Part p;
  p.name = "p";
  p.mesh = box(1, 1, 1);
  p.position = {0, 0.5, 0};
  MachineAudit a = auditMachine({p}, {}, std::nullopt, Frame{0, 0, 600, 400});
  ASSERT_EQ(a.findings.size(), 1u);
  // The start of the message holds projected coordinates, so the comparison begins at the fixed
  // wording.
  EXPECT_EQ(a.findings[0].message.substr(a.findings[0].message.find("outside")),
            "outside the frame 0.0,0.0 \u2192 600.0,400.0; move it or widen the frame rather than letting it clip");
  EXPECT_EQ(MachineAudit{}.toString(), "audit: all checks 0");
  // The first 18 characters are the whole heading with its line break; the findings follow it.
  EXPECT_EQ(a.toString().substr(0, 18), "audit: 1 findings\n");
}

}  // namespace
}  // namespace plumo::machines
