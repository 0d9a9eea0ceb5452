/*
 * Checks the path from OBJ text to painted pixels: text is read into a normalised mesh, the mesh
 * is projected into sorted, shaded triangles or into a frame of screen and texture coordinates,
 * and the frame is painted through a lit image. Each stage is tested on tiny hand-made input, so
 * an expected number can be worked out on paper. The tables name the failing input in their
 * messages. The two pixel helpers near the end serve the image tests.
 */
#include "experiments/soft_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace plumo::experiments {
namespace {

using Indices = std::vector<int32_t>;

// A face of n corners becomes n - 2 triangles sharing its first corner: 1 2 3 4 gives 0 1 2 and 0
// 2 3, and two corners give none. Negative references count back from the last vertex read, so -3
// with three vertices is index 0. Runs of spaces and values after the third coordinate are
// accepted, but a line starting with a space, or with a tab after the v, adds no vertex.
TEST(ObjReader, FacesBecomeFansOfTheReferencesRead) {
  const std::string three = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
  struct Case {
    std::string obj;
    size_t vertices;
    Indices indices;
  } cases[] = {
      {three + "v 0 1 0\nf 1/1/1 2/2/2 3/3/3 4/4/4\n", 4, {0, 1, 2, 0, 2, 3}},
      {three + "f -3 -2 -1", 3, {0, 1, 2}},
      {three + "f 1 2\n", 3, {}},
      {three + "f 1//7 2//7 3//7\n", 3, {0, 1, 2}},
      {three + "f 3 2 1 \r\n", 3, {2, 1, 0}},
      {"v  1   2    3\r\nv 0 0 0 1 0.5 0.5\n" + std::string("v 2 2 2\nf 1 2 3"), 3, {0, 1, 2}},
      {three + "v\t1 2 3\nvn 0 0 1\nvt 0 1\n v 1 2 3\n# v 9 9 9\no skull\ns 1\n", 3, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    machines::Mesh m = machines::Mesh::fromObj(c.obj);
    EXPECT_EQ(m.vertexCount(), c.vertices) << c.obj;
    EXPECT_EQ(m.indices(), c.indices) << c.obj;
  }
}

// References are checked when the face is read, against the vertices so far. That is why the last
// case reports 0 read although three vertices follow.
TEST(ObjReader, AMalformedRecordFailsTheWholeRead) {
  const std::string three = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
  struct Case {
    std::string obj, message;
    // True where std::out_of_range is expected instead of std::invalid_argument. Neither type
    // derives from the other, so the two handlers below can't take each other's exceptions.
    bool range = false;
  } cases[] = {
      {"v 1 2 x", "Invalid double: x"},
      {"v nan 0 0", "Invalid double: nan"},
      {"v 0 inf 0", "Invalid double: inf"},
      {"v 0 0 1e999", "Invalid double: 1e999"},
      {"v 0x10 0 0", "Invalid double: 0x10"},
      {"v 1 2", "vertex record needs three coordinates: v 1 2", true},
      {three + "f 1 2 a", "Invalid integer: a"},
      {three + "f 1 2 9", "face refers to vertex 9, but 3 were read"},
      {three + "f 0 1 2", "face refers to vertex 0, but 3 were read"},
      {three + "f -4 1 2", "face refers to vertex -4, but 3 were read"},
      {"f 1 2 3\n" + three, "face refers to vertex 1, but 0 were read"},
  };
  for (const auto& c : cases) {
    try {
      machines::Mesh::fromObj(c.obj);
      ADD_FAILURE() << "read: " << c.obj;
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(c.range) << c.obj;
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.range) << c.obj;
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ObjReader, NormalisesTheLongestSideToTwoAboutTheOrigin) {
  // The sides are 4, 2 and 1, so the scale is 2 / 4 = 0.5 and the centre (3, 6, -1.5) moves to the
  // origin. These values are exact in binary, which allows EXPECT_EQ.
  machines::Mesh box = machines::Mesh::fromObj("v 1 5 -2\nv 5 7 -1\nv 3 6 -1.5\n");
  auto [lo, hi] = machines::meshBounds(box);
  EXPECT_EQ(hi.x - lo.x, 2);
  EXPECT_EQ(hi.y - lo.y, 1);
  EXPECT_EQ(hi.z - lo.z, 0.5);
  EXPECT_EQ(lo, (machines::V3{-1, -0.5, -0.25}));
  // A single vertex has no longest side to divide by; it must land on the origin rather than
  // become NaN.
  machines::Mesh one = machines::Mesh::fromObj("v 4 -3 7\n");
  EXPECT_EQ(one.positions(), (std::vector<double>{0, 0, 0}));
  std::vector<double> none;
  machines::Mesh::normalize(none);
  EXPECT_TRUE(none.empty());
}

TEST(Projection, ScreenPointAndFlatBrightness) {
  // (1, 1, 0) first: S = min(400, 300) x 0.42 = 126 about the centre (200, 150).
  machines::Mesh facing({1, 1, 0, 0, 1, 0, 1, 2, 0}, {0, 2, 1});
  auto tris = projectMesh(facing, 0xFFFFFFFF, {}, {400, 300}, 0, 0, 1);
  ASSERT_EQ(tris.size(), 1u);
  // x is 200 + 126 and y is 150 - 126, because screen y grows downwards while mesh y grows
  // upwards.
  EXPECT_NEAR(tris[0].a.x, 326, 1e-9);
  EXPECT_NEAR(tris[0].a.y, 24, 1e-9);
  struct Case {
    Indices order;
    // Reversing the winding flips the computed normal, yet the brightness must stay the same.
    double brightness;
  } cases[] = {{{0, 1, 2}, 0.8416}, {{0, 2, 1}, 0.8416}};
  for (const auto& c : cases) {
    machines::Mesh m({0, 0, 0, 1, 0, 0, 0, 1, 0}, c.order);
    auto t = projectMesh(m, 0xFFFFFFFF, {}, {400, 300}, 0, 0, 1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NEAR(t[0].color.r, c.brightness, 1e-12);
  }
  // The normal lies along x, across the view. The triangle projects to a line but has area in
  // space, so it is kept, at the lowest brightness tested here.
  machines::Mesh side({0, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2});
  EXPECT_NEAR(projectMesh(side, 0xFFFFFFFF, {}, {400, 300}, 0, 0, 1)[0].color.g, 0.34, 1e-12);
  // A base colour scales per channel.
  EXPECT_NEAR(projectMesh(side, 0xFF808000, {}, {400, 300}, 0, 0, 1)[0].color.r, 0.34 * 128 / 255, 1e-12);
}

TEST(Projection, FarthestFirstAndDegenerateDropped) {
  // Two facing triangles at z = -0.5 and z = 0.5, listed near first, and one of no area.
  machines::Mesh m({0, 0, 0.5, 1, 0, 0.5, 0, 1, 0.5, 0, 0, -0.5, 1, 0, -0.5, 0, 1, -0.5, 0, 0, 0, 1, 1, 0, 2, 2, 0},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8});
  // Larger z is nearer, so ascending depth paints far triangles first and near ones cover them.
  auto tris = projectMesh(m, 0xFFFFFFFF, {}, {100, 100}, 0, 0, 1);
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0].depth, -0.5);
  EXPECT_EQ(tris[1].depth, 0.5);
  MeshFrame f = buildMeshFrame(m, {10, 0}, {100, 100}, 128, 0, 0, 1);
  // Three triangles of three corners with x and y each make 18: unlike projectMesh, the frame
  // keeps the triangle of no area.
  ASSERT_EQ(f.positions.size(), 18u);
  ASSERT_EQ(f.texCoords.size(), 18u);
  // The far triangle leads; its first corner (0, 0) projects to the centre moved by the pan.
  EXPECT_FLOAT_EQ(f.positions[0], 60);
  EXPECT_FLOAT_EQ(f.positions[1], 50);
}

TEST(Projection, TextureCoordinatesFollowTheTurnedNormals) {
  machines::Mesh m({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  MeshFrame front = buildMeshFrame(m, {}, {100, 100}, 128, 0, 0, 1);
  // A normal facing the viewer maps to the middle of the 128 pixel image.
  EXPECT_FLOAT_EQ(front.texCoords[0], 64);
  EXPECT_FLOAT_EQ(front.texCoords[1], 64);
  // Pitched back a quarter turn the normal points up: the disc's top edge.
  MeshFrame up = buildMeshFrame(m, {}, {100, 100}, 128, -M_PI / 2, 0, 1);
  EXPECT_NEAR(up.texCoords[0], 64, 1e-4);
  EXPECT_NEAR(up.texCoords[1], 0, 1e-4);
}

uint32_t rgbAt(cairo_surface_t* s, int x, int y) {
  // Pending drawing must reach memory before the pixels are read directly. The stride is in bytes,
  // so the row is found on the byte pointer before the cast to 32-bit pixels.
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

// Compares channel by channel, since one step of red changes the packed value by 65536.
void expectNear(uint32_t rgb, int r, int g, int b, int tolerance) {
  EXPECT_NEAR(static_cast<int>((rgb >> 16) & 255), r, tolerance);
  EXPECT_NEAR(static_cast<int>((rgb >> 8) & 255), g, tolerance);
  EXPECT_NEAR(static_cast<int>(rgb & 255), b, tolerance);
}

TEST(Matcap, DarkCornersAndABrightSpotUpLeft) {
  Surface m = buildMatcap(0xFFEDE6D3);
  ASSERT_EQ(cairo_image_surface_get_width(m.get()), 128);
  ASSERT_EQ(cairo_image_surface_get_height(m.get()), 128);
  expectNear(rgbAt(m.get(), 0, 0), 52, 51, 46, 2);
  expectNear(rgbAt(m.get(), 127, 127), 52, 51, 46, 2);
  // Left of and above the centre (64, 64), and brighter than the base colour 237, 230, 211 itself.
  expectNear(rgbAt(m.get(), 42, 38), 251, 249, 244, 2);
}

TEST(Matcap, FrameTrianglesMapTheImageAndCollinearOnesTakeItsMeanColour) {
  Surface image = buildMatcap(0xFFEDE6D3);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128);
  cairo_t* cr = cairo_create(out);
  MeshFrame f;
  // The image onto itself; then a triangle whose (u, v) corners lie on a line through the disc's
  // centre; then one with a non-finite corner, which must not spoil the context.
  f.positions = {0, 0, 128, 0, 0, 128, 100, 100, 128, 100, 100, 128, 0, 0, NAN, 0, 5, 5};
  // The second triangle's texture points share v = 64, so no affine map can be solved from them.
  // They average to (64, 64), whose colour is expected at (105, 105) below.
  f.texCoords = {0, 0, 128, 0, 0, 128, 54, 64, 64, 64, 74, 64, 0, 0, 1, 0, 0, 1};
  paintMeshFrame(cr, f, image.get());
  // A cairo context keeps its first error and ignores later drawing, so one bad corner could
  // otherwise blank the triangles after it.
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  expectNear(rgbAt(out, 42, 38), 251, 249, 244, 3);
  expectNear(rgbAt(out, 10, 10), 52, 51, 46, 3);
  const uint32_t centre = rgbAt(image.get(), 64, 64);
  expectNear(rgbAt(out, 105, 105), (centre >> 16) & 255, (centre >> 8) & 255, centre & 255, 1);
  cairo_surface_destroy(out);
}

}  // namespace
}  // namespace plumo::experiments
