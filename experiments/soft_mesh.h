// Soft meshes: small triangle meshes drawn entirely on the CPU. Each paint turns the vertices by a
// yaw and a pitch, projects them orthographically into the view and sorts the triangles back to
// front: flat-shaded triangles for the flat and wireframe looks, or one vertex list with matcap
// texture coordinates for the smooth look, drawn through a 128 x 128 matcap image.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "machines/geometry.h"
#include "ui/geometry.h"

namespace plumo::experiments {

using machines::Mesh;

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0...1, opaque
  bool operator==(const Rgb&) const = default;
};

struct ProjTri {
  ui::Point a, b, c;  // screen points of the three vertices, in index order
  Rgb color;          // flat-shaded
  double depth = 0;   // mean view-space z; larger is nearer
};

// Six values per triangle in painter's order: (x, y) screen pairs and the matching (u, v) in
// pixels of the matcap image.
struct MeshFrame {
  std::vector<float> positions;
  std::vector<float> texCoords;
};

// The flat-shaded triangles, farthest first. Triangles of no area are left out.
std::vector<ProjTri> projectMesh(const Mesh& mesh, ui::Color base, ui::Point pan, ui::Size size, double pitch,
                                 double yaw, double zoom);
// Every triangle, farthest first, with texture coordinates from its turned vertex normals.
MeshFrame buildMeshFrame(const Mesh& mesh, ui::Point pan, ui::Size size, double textureSize, double pitch,
                         double yaw, double zoom);

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::shared_ptr<cairo_surface_t>;

inline constexpr int kMatcapSize = 128;
// The 128 x 128 matcap for a base colour: a dark square under a lit disc, the bright spot up
// and to the left. Throws std::runtime_error when Cairo cannot make the image.
Surface buildMatcap(ui::Color base);

// Draws the frame's triangles in order, each filled with the image mapped from its (u, v)
// corners onto its (x, y) corners; the image is clamped at its edges. A triangle whose (u, v)
// corners are collinear takes the image's colour at their mean.
void paintMeshFrame(cairo_t* cr, const MeshFrame& frame, cairo_surface_t* image);

}  // namespace plumo::experiments
