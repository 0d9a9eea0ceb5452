/*
 * Turns posed parts into flat drawing commands and finds the part under a point. Each mesh is
 * carried through its chain of parents into world space, projected without perspective, shaded by
 * its angle to a fixed light and painted from far to near, with the overlay and labels on top.
 * There is no depth buffer, so long triangles of parts that overlap on screen are sliced by depth
 * to make the sort work. Picking composes and projects the same way, so it must be given the parts
 * and camera of the drawing being tapped.
 */
#include "base/text/trim.h"
#include "machines/scene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace plumo::machines {

using tutor::DrawCmd_Line;
using tutor::DrawCmd_NativeText;
using tutor::DrawCmd_Polygon;
using tutor::Pt2;

// Turns the point by yaw about the y axis, then tilts it by pitch. Screen y grows downwards, hence
// the minus, and a smaller depth is nearer. With yaw and pitch 0, the point (1, 2, 3) lands scale
// right of and 2 * scale above the origin, at depth -3.
Projected IsoCamera::project(const V3& p) const {
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const double u = p.x * cy - p.z * sy;
  const double f = p.x * sy + p.z * cy;
  return {originX + u * scale, originY - (p.y * cp - f * sp) * scale, -(p.y * sp + f * cp)};
}

// Unit vector towards the viewer. The depth from project is minus the dot product of the point
// with it, so the two must change together.
V3 IsoCamera::viewer() const {
  return {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

namespace {

}  // namespace

std::optional<double> readColourNumber(std::string_view s) {
  s = plumo::trimmedView(s);
  if (s.empty()) return std::nullopt;
  // std::from_chars does not accept a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which are refused here along with huge values.
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
  return v;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Clamps before rounding, so the result is within 0 to 255.
long channel(double v) { return std::lround(std::clamp(v, 0.0, 255.0)); }

std::string rgbaText(double r, double g, double b, double a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%ld,%ld,%ld,%.2f)", channel(r), channel(g), channel(b), a);
  return buf;
}

}  // namespace

Rgba parseRgba(const std::string& color) {
  std::string_view s = color;
  if (s.starts_with("rgba(") && s.ends_with(")")) {
    // Drops the five characters of "rgba(" and the closing bracket, 6 in all.
    std::string_view inside = s.substr(5, s.size() - 6);
    std::vector<std::string_view> pieces;
    size_t startAt = 0;
    while (true) {
      size_t comma = inside.find(',', startAt);
      pieces.push_back(inside.substr(startAt, comma == std::string_view::npos ? std::string_view::npos : comma - startAt));
      if (comma == std::string_view::npos) break;
      startAt = comma + 1;
    }
    // An unreadable channel counts as 0 and an unreadable alpha as 1; any other number of pieces
    // gives the default colour.
    if (pieces.size() == 4) {
      return {readColourNumber(pieces[0]).value_or(0), readColourNumber(pieces[1]).value_or(0), readColourNumber(pieces[2]).value_or(0),
              readColourNumber(pieces[3]).value_or(1)};
    }
    return {};
  }
  if (s.size() == 7 && s.front() == '#') {
    int d[6];
    for (int i = 0; i < 6; ++i) {
      d[i] = hexDigit(s[1 + i]);
      if (d[i] < 0) return {};  // not hexadecimal: the default grey
    }
    // Two hexadecimal digits make one channel: "#ff8000" gives 255, 128, 0, opaque.
    return {double(d[0] * 16 + d[1]), double(d[2] * 16 + d[3]), double(d[4] * 16 + d[5]), 1};
  }
  return {};
}

std::string shade(const std::string& color, double c) {
  Rgba k = parseRgba(color);
  const double factor = c >= 0.72 ? 1 : c >= 0.45 ? 0.84 : c >= 0.18 ? 0.68 : 0.56;
  return rgbaText(k.r * factor, k.g * factor, k.b * factor, k.a);
}

// Lifts each channel 45% of the way to 255, so 100 becomes 170, and makes a faint part nearly
// opaque. The result is rgba text again, which shade can parse.
std::string highlighted(const std::string& color) {
  Rgba k = parseRgba(color);
  auto lift = [](double ch) { return static_cast<double>(channel(ch + (255 - ch) * 0.45)); };
  return rgbaText(lift(k.r), lift(k.g), lift(k.b), k.a < 0.85 ? 0.92 : k.a);
}

// The pointers refer into parts, which must outlive the index unchanged; the last of several equal
// names wins.
PartIndex indexParts(const std::vector<Part>& parts) {
  PartIndex out;
  for (const Part& p : parts) out[p.name] = &p;
  return out;
}

// Applies the part's own placement first and then that of each ancestor, going up. A missing
// parent ends the chain, and the visited names end a cycle: with a under b and b under a, each is
// applied once.
Mesh composedMesh(const Part& part, const PartIndex& byName) {
  Mesh mesh = part.mesh;
  std::set<std::string> visited;
  const Part* at = &part;
  while (at && visited.insert(at->name).second) {
    mesh = transformMesh(mesh, at->position, at->rotation, at->scale);
    if (!at->parent) break;
    auto it = byName.find(*at->parent);
    at = it == byName.end() ? nullptr : it->second;
  }
  return mesh;
}

namespace {

// A polygon corner in world space with its depth, kept so that cut can interpolate both.
struct Corner {
  V3 p;
  double depth = 0;
};

struct Face {
  std::vector<Pt2> points;
  double depth = 0;
  std::string color;
};

struct Box2 {
  double minX, minY, maxX, maxY;
};

// Anchors each label at the average of its part's world vertices and draws a leader line to the
// offset. Labels for unknown or empty parts are left out.
std::vector<DrawCmd> labelCmds(const std::vector<MachineLabel>& labels, const PartIndex& byName,
                               const IsoCamera& camera) {
  std::vector<DrawCmd> out;
  for (const MachineLabel& l : labels) {
    auto it = byName.find(l.part);
    if (it == byName.end()) continue;
    Mesh world = composedMesh(*it->second, byName);
    const size_t n = world.vertexCount();
    if (n == 0) continue;
    V3 sum;
    for (size_t i = 0; i < n; ++i) sum = sum + world.vertex(i);
    Projected a = camera.project(sum * (1.0 / static_cast<double>(n)));
    if (!std::isfinite(a.x) || !std::isfinite(a.y)) continue;
    out.push_back(DrawCmd_Line{.x1 = a.x, .y1 = a.y, .x2 = a.x + l.dx, .y2 = a.y + l.dy, .color = l.color, .sw = 1});
    // A label to the left is aligned right, so its text runs away from the leader line; the gap is
    // 5 either way.
    const bool right = l.dx < 0;
    out.push_back(DrawCmd_NativeText{.x = a.x + l.dx + (right ? -5 : 5),
                                     .y = a.y + l.dy - 0.72 * l.size,
                                     .text = l.text,
                                     .color = l.color,
                                     .font = "",
                                     .size = l.size,
                                     .weight = 400,
                                     .italic = false,
                                     .maxW = 0,
                                     .align = right ? "right" : "left",
                                     .prog = 1});
  }
  return out;
}

}  // namespace

std::vector<DrawCmd> renderMachine(const std::vector<Part>& parts, const RenderOptions& options) {
  const IsoCamera& camera = options.camera;
  const PartIndex byName = indexParts(parts);
  // Fixed in world space, so orbiting the camera does not change a face's shade.
  const V3 light = V3{0.3, 0.8, 0.52}.normalized();
  const V3 viewer = camera.viewer();
  std::vector<Mesh> world;
  world.reserve(parts.size());
  for (const Part& p : parts) world.push_back(composedMesh(p, byName));

  const double inf = std::numeric_limits<double>::infinity();
  double dmin = inf, dmax = -inf;
  std::vector<std::optional<Box2>> boxes(parts.size());
  std::vector<std::vector<Projected>> projected(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    const Mesh& m = world[i];
    auto& proj = projected[i];
    proj.resize(m.vertexCount());
    for (size_t v = 0; v < m.vertexCount(); ++v) {
      Projected pr = camera.project(m.vertex(v));
      proj[v] = pr;
      // A non-finite vertex stays in proj to keep the indices aligned, but must not spoil the
      // depth range or the box.
      if (!std::isfinite(pr.x) || !std::isfinite(pr.y) || !std::isfinite(pr.depth)) continue;
      dmin = std::min(dmin, pr.depth);
      dmax = std::max(dmax, pr.depth);
      if (!boxes[i]) {
        boxes[i] = Box2{pr.x, pr.y, pr.x, pr.y};
      } else {
        Box2& b = *boxes[i];
        b.minX = std::min(b.minX, pr.x);
        b.minY = std::min(b.minY, pr.y);
        b.maxX = std::max(b.maxX, pr.x);
        b.maxY = std::max(b.maxY, pr.y);
      }
    }
  }
  // With no depth extent the range is infinite, which makes slab infinite and turns slicing off.
  const double range = dmax > dmin ? dmax - dmin : inf;
  // A range of 100 gives slabs 0.4 deep, and only triangles deeper than 8 are sliced.
  const double slab = 0.004 * range;
  const double longLimit = 0.08 * range;
  // Only parts whose screen boxes meet another's can hide one another, so the rest skip the cost
  // of slicing. Touching boxes count as meeting.
  std::vector<bool> flagged(parts.size(), false);
  if (std::isfinite(slab) && slab > 0) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!boxes[i]) continue;
      for (size_t j = i + 1; j < parts.size(); ++j) {
        if (!boxes[j]) continue;
        const Box2 &a = *boxes[i], &b = *boxes[j];
        if (a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY) {
          flagged[i] = flagged[j] = true;
        }
      }
    }
  }

  std::vector<Face> faces;
  // Projects a polygon and queues it with the mean depth of its corners, the key of the later
  // sort.
  auto emitPoly = [&](const std::vector<Corner>& poly, const std::string& color) {
    if (poly.size() < 3) return;
    Face f;
    f.points.reserve(poly.size());
    double depthSum = 0;
    for (const Corner& c : poly) {
      Projected pr = camera.project(c.p);
      f.points.push_back({pr.x, pr.y});
      depthSum += c.depth;
    }
    double area = 0;
    for (size_t i = 0; i < f.points.size(); ++i) {
      const Pt2 &a = f.points[i], &b = f.points[(i + 1) % f.points.size()];
      area += a.x * b.y - b.x * a.y;
    }
    // Written as a negated comparison so that a NaN area is dropped along with slivers.
    if (!(std::fabs(area) / 2 >= 1e-6)) return;
    f.depth = depthSum / static_cast<double>(poly.size());
    f.color = color;
    faces.push_back(std::move(f));
  };
  // Splits a convex polygon at depth d into the near part and the far part. Corners exactly on the
  // plane go to both, so the parts share an edge and leave no gap.
  auto cut = [](const std::vector<Corner>& poly, double d) {
    std::pair<std::vector<Corner>, std::vector<Corner>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Corner &a = poly[i], &b = poly[(i + 1) % poly.size()];
      if (a.depth <= d) out.first.push_back(a);
      if (a.depth >= d) out.second.push_back(a);
      if ((a.depth < d && d < b.depth) || (a.depth > d && d > b.depth)) {
        // Depth is linear along an edge because the projection has no perspective: between depths
        // 0 and 10, d = 4 lies 0.4 of the way along.
        Corner c{a.p + (b.p - a.p) * ((d - a.depth) / (b.depth - a.depth)), d};
        out.first.push_back(c);
        out.second.push_back(c);
      }
    }
    return out;
  };

  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Mesh& m = world[i];
    const std::string base = options.highlight && *options.highlight == part.name ? highlighted(part.color) : part.color;
    std::string shades[4];
    bool known[4] = {false, false, false, false};
    const auto& idx = m.indices();
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      const V3 a = m.vertex(idx[t]), b = m.vertex(idx[t + 1]), c = m.vertex(idx[t + 2]);
      const V3 n = (b - a).cross(c - a).normalized();
      // Skips faces turned away from the viewer, which relies on triangles wound counterclockwise
      // as seen from outside.
      if (n.dot(viewer) < 0) continue;
      const double cl = n.dot(light);
      const int band = cl >= 0.72 ? 0 : cl >= 0.45 ? 1 : cl >= 0.18 ? 2 : 3;
      // At most four shades per part, so the colour text is parsed and formatted once per band,
      // not per triangle.
      if (!known[band]) {
        shades[band] = shade(base, cl);
        known[band] = true;
      }
      const std::string& color = shades[band];
      std::vector<Corner> poly{{a, projected[i][idx[t]].depth},
                               {b, projected[i][idx[t + 1]].depth},
                               {c, projected[i][idx[t + 2]].depth}};
      if (flagged[i]) {
        if (!std::isfinite(poly[0].depth) || !std::isfinite(poly[1].depth) || !std::isfinite(poly[2].depth)) continue;
        const double lo = std::min({poly[0].depth, poly[1].depth, poly[2].depth});
        const double hi = std::max({poly[0].depth, poly[1].depth, poly[2].depth});
        // The first plane beyond lo and the last before hi. With dmin 0 and slab 0.4, a triangle
        // from 1 to 10.2 gets planes 3 to 25, at depths 1.2 to 10.
        const double first = std::floor((lo - dmin) / slab) + 1;
        const double last = std::ceil((hi - dmin) / slab) - 1;
        if (hi - lo > longLimit && last >= first && last - first < 400) {
          bool done = false;
          // Planes go from near to far: each pass queues the slice in front and goes on with the
          // remainder, whose last piece is queued after the loop.
          for (double k = first; k <= last; ++k) {
            auto [nearPart, farPart] = cut(poly, dmin + k * slab);
            emitPoly(nearPart, color);
            poly = std::move(farPart);
            if (poly.size() < 3) {
              done = true;
              break;
            }
          }
          if (done) continue;
        }
      }
      emitPoly(poly, color);
    }
  }
  // A NaN depth has no place in a strict weak order: such faces are not drawn.
  std::erase_if(faces, [](const Face& f) { return !std::isfinite(f.depth); });
  // Farthest first, so nearer faces paint over them. The stable sort keeps faces of equal depth in
  // part order, which avoids flicker between frames.
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth > b.depth; });

  std::vector<DrawCmd> out;
  out.reserve(faces.size() + options.overlay.size() + 2 * options.labels.size());
  for (Face& f : faces) out.push_back(DrawCmd_Polygon{.pts = std::move(f.points), .color = std::move(f.color), .filled = true});
  out.insert(out.end(), options.overlay.begin(), options.overlay.end());
  auto labels = labelCmds(options.labels, byName, camera);
  out.insert(out.end(), labels.begin(), labels.end());
  return out;
}

namespace {

// The point is inside when it is not on opposite sides of two edges. This works for either
// winding, and a point on an edge counts as inside.
bool inTriangle(double px, double py, const Projected& a, const Projected& b, const Projected& c) {
  const double e1 = (px - b.x) * (a.y - b.y) - (a.x - b.x) * (py - b.y);
  const double e2 = (px - c.x) * (b.y - c.y) - (b.x - c.x) * (py - c.y);
  const double e3 = (px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y);
  const bool neg = e1 < 0 || e2 < 0 || e3 < 0;
  const bool pos = e1 > 0 || e2 > 0 || e3 > 0;
  return !(neg && pos);
}

}  // namespace

// Keeps two candidates, the nearest part of all and the nearest with alpha of at least 0.75. The
// second wins, so a tap through a glass cover picks the solid part behind it.
std::optional<std::string> partAt(const std::vector<Part>& parts, const IsoCamera& camera, double x, double y) {
  const PartIndex byName = indexParts(parts);
  std::optional<std::string> nearest, nearestOpaque;
  double nearestDepth = std::numeric_limits<double>::infinity(), opaqueDepth = nearestDepth;
  for (const Part& part : parts) {
    const double alpha = parseRgba(part.color).a;
    // Practically invisible parts cannot be picked.
    if (!(alpha > 0.02)) continue;
    Mesh m = composedMesh(part, byName);
    std::vector<Projected> proj(m.vertexCount());
    for (size_t v = 0; v < proj.size(); ++v) proj[v] = camera.project(m.vertex(v));
    const auto& idx = m.indices();
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      const Projected &a = proj[idx[t]], &b = proj[idx[t + 1]], &c = proj[idx[t + 2]];
      if (!inTriangle(x, y, a, b, c)) continue;
      // The mean depth of the triangle, not the depth at the tapped point, in line with the
      // painting order.
      const double depth = (a.depth + b.depth + c.depth) / 3;
      if (!nearest || depth < nearestDepth) {
        nearest = part.name;
        nearestDepth = depth;
      }
      if (alpha >= 0.75 && (!nearestOpaque || depth < opaqueDepth)) {
        nearestOpaque = part.name;
        opaqueDepth = depth;
      }
    }
  }
  return nearestOpaque ? nearestOpaque : nearest;
}

// Fits the camera to the parts as posed. The radius is the distance from the box centre to the
// farthest vertex, so orbiting does not change the scale.
IsoCamera orbitCamera(const std::vector<Part>& parts, Pan pan, double yaw, double pitch, double height, double width,
                      double zoom) {
  const PartIndex byName = indexParts(parts);
  std::vector<Mesh> world;
  const double inf = std::numeric_limits<double>::infinity();
  V3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  bool any = false;
  for (const Part& p : parts) {
    world.push_back(composedMesh(p, byName));
    const Mesh& m = world.back();
    for (size_t v = 0; v < m.vertexCount(); ++v) {
      V3 q = m.vertex(v);
      any = true;
      lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
      hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
  }
  // Without vertices the bounds are still infinite, so a plain camera on the middle is returned.
  if (!any) return {yaw, pitch, 1, width / 2, height / 2};
  const V3 centre = (lo + hi) * 0.5;
  double radius = 0;
  for (const Mesh& m : world) {
    for (size_t v = 0; v < m.vertexCount(); ++v) radius = std::max(radius, (m.vertex(v) - centre).length());
  }
  // In a 640 by 380 drawing, radius 100 at zoom 1 gives (380 - 24) / 200 * 1.3 = 2.314. A radius
  // of 0 would divide by zero, so the scale is then 1.
  const double scale = radius > 0 ? ((std::min(width, height) - 24) / (2 * radius)) * 1.3 * zoom : 1;
  // Projecting the centre at scale 1 and origin 0 gives the offset that, once scaled and
  // subtracted, puts the centre at the middle of the drawing plus the pan.
  Projected c = IsoCamera{yaw, pitch, 1, 0, 0}.project(centre);
  return {yaw, pitch, scale, width / 2 - c.x * scale + pan.dx, height / 2 - c.y * scale + pan.dy};
}

}  // namespace plumo::machines
