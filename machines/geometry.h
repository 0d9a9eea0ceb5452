// The machines' geometry: a 3-D vector (y up), an indexed triangle mesh on flat arrays with one
// normal per vertex, the five parametric shapes the parts are made of, a mesh's bounds and a
// scale-rotate-translate transform. Pure values: every operation returns a new mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumo::machines {

struct V3 {
  double x = 0, y = 0, z = 0;

  V3 operator+(const V3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  V3 operator-(const V3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  V3 operator*(double s) const { return {x * s, y * s, z * s}; }
  double dot(const V3& b) const { return x * b.x + y * b.y + z * b.z; }
  V3 cross(const V3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  double length() const;
  // The zero vector stays zero.
  V3 normalized() const;
  // "V3(1.000, -0.500, 2.000)".
  std::string toString() const;
  bool operator==(const V3&) const = default;
};

// Triangles wound counter-clockwise seen from outside; `vnormals` are computed once, and turned
// outward on the whole whatever the winding. The arrays are never written after construction.
class Mesh {
 public:
  Mesh() = default;
  // Throws std::invalid_argument for a length that is not a multiple of 3 or an index outside
  // the vertices (the message names the first such index).
  Mesh(std::vector<double> positions, std::vector<int32_t> indices);

  // Reads the "v" and "f" records of Wavefront OBJ text (faces as fans), normalised. Throws
  // std::invalid_argument ("Invalid double: <token>", "Invalid integer: <token>", a face
  // reference outside the vertices read) or std::out_of_range for a short vertex record.
  // Defined beside the soft mesh drawing (experiments/soft_mesh.cpp).
  static Mesh fromObj(std::string_view text);
  // Centres the box of x, y, z triples on the origin, its longest side spanning -1...1.
  static void normalize(std::vector<double>& positions);

  const std::vector<double>& positions() const { return data_->positions; }
  const std::vector<int32_t>& indices() const { return data_->indices; }
  const std::vector<double>& vnormals() const { return data_->vnormals; }
  size_t vertexCount() const { return data_->positions.size() / 3; }
  size_t triangleCount() const { return data_->indices.size() / 3; }
  V3 vertex(size_t i) const {
    const auto& p = data_->positions;
    return {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
  }

 private:
  struct Data {
    std::vector<double> positions;
    std::vector<int32_t> indices;
    std::vector<double> vnormals;
  };
  // Shared between copies: a mesh is never changed once built.
  std::shared_ptr<const Data> data_ = std::make_shared<const Data>();
};

class MeshBuilder {
 public:
  std::vector<double> positions;
  std::vector<int32_t> indices;

  int32_t add(const V3& p);
  void triangle(int32_t a, int32_t b, int32_t c);
  void quad(const V3& a, const V3& b, const V3& c, const V3& d);
  // A fan from the first point; nothing for fewer than three.
  void polygon(const std::vector<V3>& points);
  Mesh build() const { return Mesh(positions, indices); }
};

struct Pair2 {
  double a = 0, b = 0;
};

Mesh box(double w, double h, double d);
Mesh cylinder(double r, double h, int segments, bool capped);
// Profile points are (radius, y), revolved about the y axis.
Mesh lathe(const std::vector<Pair2>& profile, int segments, bool capped);
Mesh tube(const std::vector<V3>& path, double r, int segments, bool capped);
// Outline points are (x, y), extruded along z.
Mesh extrude(const std::vector<Pair2>& outline, double depth);

// The vertex counts the shapes above would make, without building them.
size_t latheVertexCount(const std::vector<Pair2>& profile, int segments, bool capped);
size_t tubeVertexCount(size_t pathPoints, double r, int segments, bool capped);
size_t extrudeVertexCount(size_t outlinePoints);

// (minimum corner, maximum corner); the zero box for no vertices.
std::pair<V3, V3> meshBounds(const Mesh& mesh);
Mesh transformMesh(const Mesh& mesh, const V3& translate, const V3& rotate = {}, double scale = 1);

}  // namespace plumo::machines
