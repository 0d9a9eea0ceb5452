/*
 * Checks the mesh builders, the mesh constructor and the vector and transform helpers on small
 * shapes. Expected counts and bounds can be worked out by hand, and direction checks rely on boxes
 * being centred on the origin. Input too small to form a shape gives an empty mesh, while arrays
 * that don't fit together make the constructor throw.
 */
#include "machines/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumo::machines {
namespace {

TEST(Geometry, ShapeCounts) {
  struct Case {
    const char* name;
    Mesh mesh;
    size_t vertices, triangles;
  };
  // Faces don't share vertices, so a box has 6 × 4. The capped cylinder adds two caps of 24
  // vertices and 22 triangles to its 48 and 48. At the tips of the double cone half of each quad
  // vanishes, leaving 16 triangles of 32. The prism has 3 × 4 + 2 × 3 vertices.
  const Case cases[] = {
      {"box", box(1, 2, 3), 24, 12},
      {"capped cylinder", cylinder(1, 2, 24, true), 96, 92},
      {"open cylinder", cylinder(1, 2, 24, false), 48, 48},
      {"lathe of one point", lathe({{1, 0}}, 24, true), 0, 0},
      {"lathe of two segments", lathe({{1, 0}, {1, 1}}, 2, true), 0, 0},
      {"double cone", lathe({{0, 0}, {1, 1}, {0, 2}}, 8, true), 8 + 24 + 24, 16},
      {"tube of radius 0", tube({{0, 0, 0}, {0, 1, 0}}, 0, 12, false), 0, 0},
      {"capped tube", tube({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1, 12, true), 36 + 24, 48 + 20},
      {"extrude of two points", extrude({{0, 0}, {1, 0}}, 1), 0, 0},
      {"triangle prism", extrude({{0, 0}, {1, 0}, {0, 1}}, 1), 18, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mesh.vertexCount(), c.vertices) << c.name;
    EXPECT_EQ(c.mesh.triangleCount(), c.triangles) << c.name;
  }
}

// These functions give the count without building the mesh, so they must change together with the
// builders. One profile starts and ends on the axis and the other stays off it, since caps depend
// on that.
TEST(Geometry, VertexCountsMatchTheBuilders) {
  std::vector<Pair2> profile{{0, 0}, {2, 1}, {2, 3}, {0, 4}};
  EXPECT_EQ(latheVertexCount(profile, 16, true), lathe(profile, 16, true).vertexCount());
  std::vector<Pair2> cup{{3, 0}, {3, 1}, {2, 2}};
  EXPECT_EQ(latheVertexCount(cup, 10, true), lathe(cup, 10, true).vertexCount());
  EXPECT_EQ(tubeVertexCount(4, 1, 10, true), tube({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 1}}, 1, 10, true).vertexCount());
  EXPECT_EQ(extrudeVertexCount(5), extrude({{0, 0}, {2, 0}, {2, 1}, {1, 2}, {0, 1}}, 1).vertexCount());
}

TEST(Geometry, BoxFacesPointOutward) {
  Mesh m = box(2, 2, 2);
  const auto& idx = m.indices();
  for (size_t t = 0; t < idx.size(); t += 3) {
    V3 a = m.vertex(idx[t]), b = m.vertex(idx[t + 1]), c = m.vertex(idx[t + 2]);
    // The order of the corners decides the direction of this product. The box surrounds the
    // origin, so the centre of a face itself points outward.
    V3 n = (b - a).cross(c - a);
    V3 centre = (a + b + c) * (1.0 / 3);
    EXPECT_GT(n.dot(centre), 0) << t;
  }
}

TEST(Geometry, InwardCubeGetsOutwardNormals) {
  Mesh out = box(2, 2, 2);
  std::vector<int32_t> flipped = out.indices();
  // Swapping two corners reverses each triangle, which turns the whole cube inside out. The vertex
  // normals must still point outward and have length 1.
  for (size_t t = 0; t < flipped.size(); t += 3) std::swap(flipped[t + 1], flipped[t + 2]);
  Mesh in(out.positions(), flipped);
  for (size_t i = 0; i < in.vertexCount(); ++i) {
    V3 n{in.vnormals()[3 * i], in.vnormals()[3 * i + 1], in.vnormals()[3 * i + 2]};
    EXPECT_GT(n.dot(in.vertex(i)), 0) << i;
    EXPECT_NEAR(n.length(), 1, 1e-12);
  }
}

TEST(Geometry, ZeroBoxHasZeroNormals) {
  Mesh m = box(0, 0, 0);
  EXPECT_EQ(m.vertexCount(), 24u);
  // Faces without area have no direction. Their normals must be zero, not the NaN that dividing by
  // a zero length would give.
  for (double v : m.vnormals()) EXPECT_EQ(v, 0);
}

// Positions and indices must both come in threes, and each index must lie between 0 and the vertex
// count minus 1.
TEST(Geometry, ConstructorRejectsBadArrays) {
  EXPECT_THROW(Mesh({0, 0}, {}), std::invalid_argument);
  EXPECT_THROW(Mesh({0, 0, 0}, {0, 0}), std::invalid_argument);
  try {
    // With three vertices the highest valid index is 2. The error has to name the offending value,
    // 3.
    Mesh({0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2, 0, 3, 1});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("index 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Mesh({0, 0, 0}, {0, -1, 0}), std::invalid_argument);
}

TEST(Geometry, VectorBasics) {
  // The zero vector has no direction and normalizes to itself instead of dividing by zero.
  EXPECT_EQ(V3{}.normalized(), V3{});
  EXPECT_EQ((V3{1, -0.5, 2}).toString(), "V3(1.000, -0.500, 2.000)");
  EXPECT_EQ((V3{1, 0, 0}).cross({0, 1, 0}), (V3{0, 0, 1}));
}

TEST(Geometry, BoundsAndTransform) {
  Mesh m = box(2, 4, 6);
  auto [lo, hi] = meshBounds(m);
  EXPECT_EQ(lo, (V3{-1, -2, -3}));
  EXPECT_EQ(hi, (V3{1, 2, 3}));
  Mesh moved = transformMesh(m, {10, 0, 0});
  EXPECT_EQ(moved.indices(), m.indices());
  EXPECT_DOUBLE_EQ(meshBounds(moved).first.x, 9);
  // A quarter turn about z swaps the extents in x and y, and the scale doubles them. The half
  // height of 2 becomes 4 along x, and the half width of 1 becomes 2 along y.
  Mesh turned = transformMesh(m, {}, {0, 0, std::numbers::pi / 2}, 2);
  auto [tlo, thi] = meshBounds(turned);
  EXPECT_NEAR(tlo.x, -4, 1e-12);
  EXPECT_NEAR(thi.y, 2, 1e-12);
  EXPECT_EQ(meshBounds(Mesh{}).first, V3{});
  // Comparisons with NaN are false, so a plain minimum could lose it. The bounds must show it, and
  // only on the axis where it occurs.
  Mesh nan({NAN, 0, 0}, {});
  EXPECT_TRUE(std::isnan(meshBounds(nan).first.x));
  EXPECT_EQ(meshBounds(nan).first.y, 0);
}

}  // namespace
}  // namespace plumo::machines
