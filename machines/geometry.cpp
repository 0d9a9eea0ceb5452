/*
 * Turns shape parameters into indexed triangle meshes. The shape functions collect vertices and
 * triangles in a MeshBuilder, whose build() hands them to the Mesh constructor, where indices are
 * checked and normals worked out. Corners meant to look sharp get separate vertices, while rings
 * that share vertices are shaded smoothly. The vertex count functions repeat the builders'
 * arithmetic, so a change to one has to be made in the other.
 */
#include "machines/geometry.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace plumo::machines {

double V3::length() const { return std::sqrt(x * x + y * y + z * z); }

V3 V3::normalized() const {
  double len = length();
  // Only an exact zero is caught here, to keep 0 / 0 from spreading NaN through later sums.
  if (len == 0) return {};
  return {x / len, y / len, z / len};
}

std::string V3::toString() const {
  char buf[128];
  // A huge coordinate can need more than 128 characters in this format; snprintf then cuts the
  // text short and still ends it properly.
  std::snprintf(buf, sizeof buf, "V3(%.3f, %.3f, %.3f)", x, y, z);
  return buf;
}

// Checks lengths and indices before any normal is computed, because the loops below index the
// arrays without further tests. Data is filled through a local pointer and becomes const once it
// is stored in data_.
Mesh::Mesh(std::vector<double> positions, std::vector<int32_t> indices) {
  auto d = std::make_shared<Data>();
  d->positions = std::move(positions);
  d->indices = std::move(indices);
  const auto& pos = d->positions;
  const auto& idx = d->indices;
  if (pos.size() % 3 != 0) {
    throw std::invalid_argument("mesh positions hold " + std::to_string(pos.size()) + " values, not a multiple of 3");
  }
  if (idx.size() % 3 != 0) {
    throw std::invalid_argument("mesh indices hold " + std::to_string(idx.size()) + " values, not a multiple of 3");
  }
  const int64_t count = static_cast<int64_t>(pos.size() / 3);
  for (int32_t i : idx) {
    if (i < 0 || i >= count) {
      throw std::invalid_argument("mesh index " + std::to_string(i) + " is past the " + std::to_string(count) +
                                  " vertices");
    }
  }
  auto at = [&pos](size_t i) { return V3{pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]}; };
  std::vector<double>& nrm = d->vnormals;
  nrm.assign(pos.size(), 0.0);
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    size_t i0 = idx[t], i1 = idx[t + 1], i2 = idx[t + 2];
    // The cross product is left at its full length, twice the triangle's area, so larger triangles
    // weigh more in a shared vertex's normal. A triangle without area adds nothing.
    V3 n = (at(i1) - at(i0)).cross(at(i2) - at(i0));
    for (size_t i : {i0, i1, i2}) {
      nrm[3 * i] += n.x;
      nrm[3 * i + 1] += n.y;
      nrm[3 * i + 2] += n.z;
    }
  }
  // Sums how far the normals point away from the origin. A negative total means the winding runs
  // inward on the whole, as for a lathe profile listed from top to bottom, and every normal is
  // then turned round; the indices keep their order.
  double outward = 0;
  for (size_t i = 0; i < pos.size() / 3; ++i) {
    V3 n{nrm[3 * i], nrm[3 * i + 1], nrm[3 * i + 2]};
    double len = n.length();
    if (len > 0) n = V3{n.x / len, n.y / len, n.z / len};
    nrm[3 * i] = n.x;
    nrm[3 * i + 1] = n.y;
    nrm[3 * i + 2] = n.z;
    outward += n.dot(at(i));
  }
  if (outward < 0) {
    for (double& v : nrm) v = -v;
  }
  data_ = std::move(d);
}

// Equal points are not merged: each call makes a new vertex, which is what lets neighbouring faces
// keep separate normals.
int32_t MeshBuilder::add(const V3& p) {
  positions.insert(positions.end(), {p.x, p.y, p.z});
  return static_cast<int32_t>(positions.size() / 3 - 1);
}

void MeshBuilder::triangle(int32_t a, int32_t b, int32_t c) { indices.insert(indices.end(), {a, b, c}); }

void MeshBuilder::quad(const V3& a, const V3& b, const V3& c, const V3& d) {
  int32_t k = add(a);
  add(b);
  add(c);
  add(d);
  triangle(k, k + 1, k + 2);
  triangle(k, k + 2, k + 3);
}

// A fan fits convex outlines; n points give n - 2 triangles, all sharing the first vertex.
void MeshBuilder::polygon(const std::vector<V3>& points) {
  if (points.size() < 3) return;
  int32_t first = -1;
  for (const V3& p : points) {
    int32_t k = add(p);
    if (first < 0) first = k;
  }
  for (size_t i = 2; i < points.size(); ++i) {
    triangle(first, first + static_cast<int32_t>(i - 1), first + static_cast<int32_t>(i));
  }
}

// Six quads with four vertices each make 24, the number buildPart counts on. Corners run
// counter-clockwise seen from outside.
Mesh box(double w, double h, double d) {
  double hx = w / 2, hy = h / 2, hz = d / 2;
  MeshBuilder b;
  b.quad({-hx, -hy, hz}, {hx, -hy, hz}, {hx, hy, hz}, {-hx, hy, hz});
  b.quad({hx, -hy, -hz}, {-hx, -hy, -hz}, {-hx, hy, -hz}, {hx, hy, -hz});
  b.quad({hx, -hy, hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {hx, hy, hz});
  b.quad({-hx, -hy, -hz}, {-hx, -hy, hz}, {-hx, hy, hz}, {-hx, hy, -hz});
  b.quad({-hx, hy, hz}, {hx, hy, hz}, {hx, hy, -hz}, {-hx, hy, -hz});
  b.quad({-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {-hx, -hy, hz});
  return b.build();
}

Mesh cylinder(double r, double h, int segments, bool capped) {
  return lathe({{r, -h / 2}, {r, h / 2}}, segments, capped);
}

Mesh lathe(const std::vector<Pair2>& profile, int segments, bool capped) {
  if (profile.size() < 2 || segments < 3) return {};
  const double delta = 2 * std::numbers::pi / segments;
  auto at = [&](const Pair2& p, int j) {
    return V3{p.a * std::cos(j * delta), p.b, p.a * std::sin(j * delta)};
  };
  MeshBuilder b;
  // A point on the axis gets no ring and keeps -1; the cone branches below make their own vertices
  // and do not read it.
  std::vector<int32_t> ringStart(profile.size(), -1);
  for (size_t i = 0; i < profile.size(); ++i) {
    if (profile[i].a == 0) continue;
    ringStart[i] = static_cast<int32_t>(b.positions.size() / 3);
    for (int j = 0; j < segments; ++j) b.add(at(profile[i], j));
  }
  for (size_t i = 0; i + 1 < profile.size(); ++i) {
    const Pair2 &p = profile[i], &q = profile[i + 1];
    // Two neighbouring points on the axis enclose no surface.
    if (p.a == 0 && q.a == 0) continue;
    for (int j = 0; j < segments; ++j) {
      // Wraps the last column round to the first, so the seam shares its vertices: with 24
      // segments, column 23 joins column 0.
      int jn = (j + 1) % segments;
      if (p.a == 0) {
        int32_t k = b.add({0, p.b, 0});
        b.add(at(q, j));
        b.add(at(q, jn));
        b.triangle(k, k + 1, k + 2);
      } else if (q.a == 0) {
        int32_t k = b.add(at(p, j));
        b.add({0, q.b, 0});
        b.add(at(p, jn));
        b.triangle(k, k + 1, k + 2);
      } else {
        int32_t a = ringStart[i], c = ringStart[i + 1];
        b.triangle(a + j, c + j, c + jn);
        b.triangle(a + j, c + jn, a + jn);
      }
    }
  }
  // Caps repeat the rim points as new vertices, so the edge stays sharp. The first cap runs
  // forwards and the last backwards, which makes them face opposite ways.
  if (capped) {
    if (profile.front().a > 0) {
      std::vector<V3> cap;
      for (int j = 0; j < segments; ++j) cap.push_back(at(profile.front(), j));
      b.polygon(cap);
    }
    if (profile.back().a > 0) {
      std::vector<V3> cap;
      for (int j = segments - 1; j >= 0; --j) cap.push_back(at(profile.back(), j));
      b.polygon(cap);
    }
  }
  return b.build();
}

namespace {

V3 anyPerpendicular(const V3& t) {
  // The helper axis must not lie close to t, or the cross product would shrink towards zero; x
  // serves unless t itself runs mostly along x.
  V3 h = std::fabs(t.x) >= 0.9 ? V3{0, 1, 0} : V3{1, 0, 0};
  return t.cross(h).normalized();
}

}  // namespace

Mesh tube(const std::vector<V3>& path, double r, int segments, bool capped) {
  if (path.size() < 2 || segments < 3 || !(r > 0)) return {};
  const double delta = 2 * std::numbers::pi / segments;
  const size_t n = path.size();
  std::vector<V3> tangents(n);
  for (size_t i = 0; i < n; ++i) {
    V3 in = i > 0 ? (path[i] - path[i - 1]).normalized() : V3{};
    V3 out = i + 1 < n ? (path[i + 1] - path[i]).normalized() : V3{};
    V3 s = in + out;
    // The sum of both unit directions halves the bend: x then y gives (0.707, 0.707, 0). Where the
    // path turns straight back the sum is zero, and the incoming direction is used.
    tangents[i] = s.length() != 0 ? s.normalized() : (i == 0 ? out : in);
  }
  MeshBuilder b;
  std::vector<int32_t> rings(n);
  V3 u = anyPerpendicular(tangents[0]);
  for (size_t i = 0; i < n; ++i) {
    const V3& t = tangents[i];
    // Carries the previous ring's u along and removes its part along the new tangent, so the rings
    // do not twist against each other. If nothing is left, a new perpendicular is picked.
    V3 up = u - t * u.dot(t);
    if (up.length() < 1e-9) up = anyPerpendicular(t);
    u = up.normalized();
    V3 v = t.cross(u).normalized();
    rings[i] = static_cast<int32_t>(b.positions.size() / 3);
    for (int j = 0; j < segments; ++j) b.add(path[i] + u * (r * std::cos(j * delta)) + v * (r * std::sin(j * delta)));
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    for (int j = 0; j < segments; ++j) {
      int jn = (j + 1) % segments;
      int32_t a = rings[i], c = rings[i + 1];
      b.triangle(a + j, a + jn, c + jn);
      b.triangle(a + j, c + jn, c + j);
    }
  }
  if (capped) {
    auto ringPoint = [&](const V3& centre, const V3& t, int k) {
      V3 pu = anyPerpendicular(t);
      V3 pv = t.cross(pu).normalized();
      return centre + pu * (r * std::cos(k * delta)) + pv * (r * std::sin(k * delta));
    };
    std::vector<V3> start, end;
    // Counting down turns the first cap to face backwards along the path, while the second faces
    // forwards.
    for (int k = segments - 1; k >= 0; --k) start.push_back(ringPoint(path.front(), tangents.front(), k));
    for (int k = 0; k < segments; ++k) end.push_back(ringPoint(path.back(), tangents.back(), k));
    b.polygon(start);
    b.polygon(end);
  }
  return b.build();
}

Mesh extrude(const std::vector<Pair2>& outline, double depth) {
  const size_t n = outline.size();
  if (n < 3) return {};
  double hz = depth / 2;
  MeshBuilder b;
  // Each side has four vertices of its own, so its edges stay sharp. For an outline given
  // counter-clockwise the sides face outward.
  for (size_t i = 0; i < n; ++i) {
    const Pair2 &a = outline[i], &c = outline[(i + 1) % n];
    int32_t k = b.add({a.a, a.b, hz});
    b.add({a.a, a.b, -hz});
    b.add({c.a, c.b, -hz});
    b.add({c.a, c.b, hz});
    b.triangle(k, k + 1, k + 2);
    b.triangle(k, k + 2, k + 3);
  }
  std::vector<V3> front, back;
  for (const Pair2& p : outline) front.push_back({p.a, p.b, hz});
  for (size_t i = n; i-- > 0;) back.push_back({outline[i].a, outline[i].b, -hz});
  b.polygon(front);
  b.polygon(back);
  return b.build();
}

// Lets a caller refuse a shape before memory is spent on it, so its tests must match lathe(). With
// radii 0, 5, 5 and 10 segments, capped, it counts 20 for rings, 30 for the cone and 10 for the
// one cap: 60.
size_t latheVertexCount(const std::vector<Pair2>& profile, int segments, bool capped) {
  if (profile.size() < 2 || segments < 3) return 0;
  const size_t s = static_cast<size_t>(segments);
  size_t count = 0;
  for (const Pair2& p : profile) count += p.a != 0 ? s : 0;
  for (size_t i = 0; i + 1 < profile.size(); ++i) {
    bool a0 = profile[i].a == 0, b0 = profile[i + 1].a == 0;
    if (a0 != b0) count += 3 * s;
  }
  if (capped) {
    if (profile.front().a > 0) count += s;
    if (profile.back().a > 0) count += s;
  }
  return count;
}

size_t tubeVertexCount(size_t pathPoints, double r, int segments, bool capped) {
  if (pathPoints < 2 || segments < 3 || !(r > 0)) return 0;
  const size_t s = static_cast<size_t>(segments);
  return pathPoints * s + (capped ? 2 * s : 0);
}

// Four vertices for each side and one for each point of both ends: a triangle gives 12 + 6 = 18.
size_t extrudeVertexCount(size_t outlinePoints) { return outlinePoints < 3 ? 0 : 6 * outlinePoints; }

std::pair<V3, V3> meshBounds(const Mesh& mesh) {
  if (mesh.vertexCount() == 0) return {V3{}, V3{}};
  const double inf = std::numeric_limits<double>::infinity();
  V3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  bool nan[3] = {false, false, false};
  const auto& p = mesh.positions();
  for (size_t i = 0; i < p.size(); i += 3) {
    double* los[3] = {&lo.x, &lo.y, &lo.z};
    double* his[3] = {&hi.x, &hi.y, &hi.z};
    for (int k = 0; k < 3; ++k) {
      double v = p[i + k];
      // Comparisons with NaN are false, so the minimum and maximum would pass over it unnoticed;
      // the flag makes both bounds of that axis NaN instead.
      if (std::isnan(v)) nan[k] = true;
      if (v < *los[k]) *los[k] = v;
      if (v > *his[k]) *his[k] = v;
    }
  }
  const double q = std::numeric_limits<double>::quiet_NaN();
  if (nan[0]) lo.x = hi.x = q;
  if (nan[1]) lo.y = hi.y = q;
  if (nan[2]) lo.z = hi.z = q;
  return {lo, hi};
}

// Turns about x first, then y, then z. A quarter turn about z takes (0, 1, 0) to (-1, 0, 0).
// Vertex order and count stay the same.
Mesh transformMesh(const Mesh& mesh, const V3& t, const V3& rotate, double scale) {
  const double cx = std::cos(rotate.x), sx = std::sin(rotate.x);
  const double cy = std::cos(rotate.y), sy = std::sin(rotate.y);
  const double cz = std::cos(rotate.z), sz = std::sin(rotate.z);
  std::vector<double> out = mesh.positions();
  for (size_t i = 0; i < out.size(); i += 3) {
    double x = out[i] * scale, y = out[i + 1] * scale, z = out[i + 2] * scale;
    double y1 = y * cx - z * sx;
    double z1 = y * sx + z * cx;
    double x2 = x * cy + z1 * sy;
    double z2 = -x * sy + z1 * cy;
    double x3 = x2 * cz - y1 * sz;
    double y3 = x2 * sz + y1 * cz;
    out[i] = x3 + t.x;
    out[i + 1] = y3 + t.y;
    out[i + 2] = z2 + t.z;
  }
  // Building through the constructor works the normals out again from the moved points.
  return Mesh(std::move(out), mesh.indices());
}

}  // namespace plumo::machines
