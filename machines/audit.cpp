/*
 * Inspects the parts of a machine and collects findings in one list, in the order the checks run.
 * Names are indexed first, because the parent checks and the composing of meshes look parts up
 * there. Each part's mesh is then composed once and stored with its bounds, and the later checks
 * for support, shared volume and framing read those stored results. Support is checked only when a
 * ground height is given, framing only when a frame is.
 */
#include "machines/audit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "machines/scene.h"

namespace plumo::machines {

std::string checkName(AuditCheck c) {
  switch (c) {
    case AuditCheck::duplicateName: return "duplicateName";
    case AuditCheck::missingParent: return "missingParent";
    case AuditCheck::parentCycle: return "parentCycle";
    case AuditCheck::degenerateGeometry: return "degenerateGeometry";
    case AuditCheck::unsupported: return "unsupported";
    case AuditCheck::interpenetration: return "interpenetration";
    case AuditCheck::offFrame: return "offFrame";
  }
  return "";
}

std::string toString(AuditCheck c) { return "AuditCheck." + checkName(c); }

std::string AuditFinding::toString() const {
  std::string names;
  for (const auto& n : partNames) names += (names.empty() ? "" : ", ") + n;
  return checkName(check) + ": " + message + " (" + names + ")";
}

std::string MachineAudit::toString() const {
  if (passes()) return "audit: all checks 0";
  std::string out = "audit: " + std::to_string(findings.size()) + " findings\n";
  for (size_t i = 0; i < findings.size(); ++i) out += (i ? "\n" : "") + findings[i].toString();
  return out;
}

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  // snprintf cuts a very long number to fit the buffer instead of writing past it.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The shortest text that reads back to the same double, whole numbers as "600.0".
std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // The finite test keeps "inf" and "nan" from gaining a ".0".
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string q(const std::string& s) { return "\"" + s + "\""; }

bool allFinite(const Mesh& m) {
  return std::all_of(m.positions().begin(), m.positions().end(), [](double v) { return std::isfinite(v); });
}

// Gives the first reason that applies. Non-finite coordinates have to be ruled out before areas
// are compared, because a NaN length is never below the limit and such a face would go uncounted.
std::optional<std::string> degeneracy(const Mesh& m) {
  const size_t n = m.indices().size() / 3;
  if (n == 0) return "has no triangles, so it draws as nothing at all";
  if (!allFinite(m)) return "has a coordinate that is not finite; the whole part vanishes";
  size_t k = 0;
  const auto& idx = m.indices();
  for (size_t t = 0; t < n; ++t) {
    V3 a = m.vertex(idx[3 * t]), b = m.vertex(idx[3 * t + 1]), c = m.vertex(idx[3 * t + 2]);
    // The cross product's length is twice the triangle's area, so repeated corners or three in a
    // line, such as x = 0, 1, 2 on one axis, give 0.
    if ((b - a).cross(c - a).length() < 1e-12) ++k;
  }
  if (k >= 1) {
    return std::to_string(k) + " of " + std::to_string(n) +
           " faces have no area; they contribute nothing and make the depth sort do more work for it";
  }
  return std::nullopt;
}

double overlapVolume(const std::pair<V3, V3>& a, const std::pair<V3, V3>& b) {
  auto axis = [](double amin, double amax, double bmin, double bmax) {
    // The shared length on one axis: 0–2 and 1–5 share 1, while 0–1 and 3–4 would give −2 and are
    // raised to 0. A gap on one axis thus makes the whole volume 0, and two negative lengths
    // cannot multiply into a positive one.
    return std::max(0.0, std::min(amax, bmax) - std::max(amin, bmin));
  };
  return axis(a.first.x, a.second.x, b.first.x, b.second.x) * axis(a.first.y, a.second.y, b.first.y, b.second.y) *
         axis(a.first.z, a.second.z, b.first.z, b.second.z);
}

// Projects each vertex and compares the extremes with the frame; a part that exactly meets an edge
// is still inside.
std::optional<std::string> outsideFrame(const Mesh& m, const Frame& f) {
  IsoCamera cam;
  double lx = INFINITY, ly = INFINITY, gx = -INFINITY, gy = -INFINITY;
  for (size_t v = 0; v < m.vertexCount(); ++v) {
    Projected p = cam.project(m.vertex(v));
    lx = std::min(lx, p.x);
    ly = std::min(ly, p.y);
    gx = std::max(gx, p.x);
    gy = std::max(gy, p.y);
  }
  if (lx >= f.left && gx <= f.right && ly >= f.top && gy <= f.bottom) return std::nullopt;
  return "projects to " + fixed(lx, 1) + "," + fixed(ly, 1) + " \u2192 " + fixed(gx, 1) + "," + fixed(gy, 1) +
         ", outside the frame " + shortest(f.left) + "," + shortest(f.top) + " \u2192 " + shortest(f.right) + "," +
         shortest(f.bottom) + "; move it or widen the frame rather than letting it clip";
}

// Follows parent names from s until they end, return to s or repeat. A loop is returned only from
// its alphabetically first member, so it is reported once: with A→B→C→A, starting at A gives A, B,
// C and starting at B gives nothing. A part that names itself is a loop of one.
std::optional<std::vector<std::string>> cycleFrom(const Part& s, const std::map<std::string, const Part*>& index) {
  std::vector<std::string> chain{s.name};
  const Part* at = &s;
  while (true) {
    if (!at->parent) return std::nullopt;
    auto it = index.find(*at->parent);
    // A parent that is not in the index ends the walk; auditMachine reports it separately.
    if (it == index.end()) return std::nullopt;
    const std::string& parent = *at->parent;
    if (parent == s.name) {
      if (*std::min_element(chain.begin(), chain.end()) == s.name) return chain;
      return std::nullopt;
    }
    // The walk has entered a loop that s hangs from but does not belong to. Without this stop it
    // would circle forever.
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) return std::nullopt;
    chain.push_back(parent);
    at = it->second;
  }
}

}  // namespace

// Cuts a mesh into slabs along its longest axis and returns a box for each, because a single box
// round a long slanted part would hold much empty space and seem to overlap its neighbours.
std::vector<std::pair<V3, V3>> chunkBounds(const Mesh& mesh) {
  if (mesh.triangleCount() == 0) return {};
  // A NaN coordinate would reach an integer conversion below; its degeneracy finding stands.
  if (!allFinite(mesh)) return {};
  auto [lo, hi] = meshBounds(mesh);
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  const double len = std::max(dx, std::max(dy, dz));
  int n = 1;
  if (std::isfinite(len) && len > 0) {
    // f is the mean of the two shorter sides, so slabs come out roughly as long as the part is
    // thick: 12 × 2 × 1 gives f = 1.5 and 8 slabs, a cube gives 1. The small floor avoids dividing
    // by zero for a mesh that is a mere line, which then gets the maximum of 16.
    const double f = std::max((dx + dy + dz - len) / 2, 1e-9);
    n = static_cast<int>(std::round(std::clamp(len / f, 1.0, 16.0)));
  }
  if (n <= 1) return {{lo, hi}};
  // Comparing for equality works because len is a copy of one of the three sides; ties go to x,
  // then y.
  const int axis = dx == len ? 0 : dy == len ? 1 : 2;
  const double start = axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z;
  const auto& p = mesh.positions();
  const auto& idx = mesh.indices();
  const double inf = INFINITY;
  // Each box starts inside out, so the first vertex put into it sets both corners.
  std::vector<std::pair<V3, V3>> boxes(n, {V3{inf, inf, inf}, V3{-inf, -inf, -inf}});
  std::vector<bool> used(n, false);
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    const double c = (p[3 * idx[t] + axis] + p[3 * idx[t + 1] + axis] + p[3 * idx[t + 2] + axis]) * (1.0 / 3.0);
    int slab = static_cast<int>(std::floor((c - start) / len * n));
    // A centre at the far end computes to n, one past the last slab: with length 12 and 8 slabs, 5
    // falls in slab 3, but 12 gives 8 and is brought back to 7.
    slab = std::clamp(slab, 0, n - 1);
    used[slab] = true;
    auto& b = boxes[slab];
    // The centre chooses the slab, but all three corners widen its box, so neighbouring boxes may
    // overlap and no triangle is cut.
    for (int k = 0; k < 3; ++k) {
      V3 v = mesh.vertex(idx[t + k]);
      b.first = {std::min(b.first.x, v.x), std::min(b.first.y, v.y), std::min(b.first.z, v.z)};
      b.second = {std::max(b.second.x, v.x), std::max(b.second.y, v.y), std::max(b.second.z, v.z)};
    }
  }
  std::vector<std::pair<V3, V3>> out;
  for (int i = 0; i < n; ++i) {
    // A slab without triangles still has its inside-out box and must not reach the callers.
    if (used[i]) out.push_back(boxes[i]);
  }
  return out;
}

MachineAudit auditMachine(const std::vector<Part>& parts, const std::set<std::string>& allowOverlap,
                          std::optional<double> ground, std::optional<Frame> frame) {
  MachineAudit audit;
  auto& out = audit.findings;
  std::map<std::string, const Part*> index;
  for (const Part& p : parts) {
    // The first part with a name stays in the index and each later one adds a finding, so three
    // parts of the same name give two.
    if (index.count(p.name)) {
      out.push_back({AuditCheck::duplicateName, {p.name},
                     "two parts are called " + q(p.name) +
                         "; rename one, because parenting and re-baking both address parts by name"});
    } else {
      index[p.name] = &p;
    }
  }
  // Runs after the index is complete, since a part may be declared before its parent.
  for (const Part& p : parts) {
    if (p.parent && !index.count(*p.parent)) {
      out.push_back({AuditCheck::missingParent, {p.name, *p.parent},
                     q(p.name) + " names parent " + q(*p.parent) +
                         ", which is not in the machine; it draws where it was declared instead of where its parent is"});
    }
    if (auto loop = cycleFrom(p, index)) {
      out.push_back({AuditCheck::parentCycle, *loop,
                     "these parts name each other in a loop; the renderer stops partway through, so the machine draws "
                     "with a transform nobody intended"});
    }
  }
  struct Kept {
    Mesh mesh;
    std::pair<V3, V3> box;
    std::vector<std::pair<V3, V3>> chunks;
  };
  std::map<std::string, Kept> kept;
  for (const Part& p : parts) {
    Mesh m = composedMesh(p, index);
    Kept k{m, meshBounds(m), chunkBounds(m)};
    if (auto msg = degeneracy(m)) out.push_back({AuditCheck::degenerateGeometry, {p.name}, *msg});
    kept[p.name] = std::move(k);
  }
  if (ground) {
    const double g = *ground;
    for (const Part& p : parts) {
      const Kept& k = kept[p.name];
      if (k.mesh.triangleCount() == 0) continue;
      // A part with a parent in the machine counts as carried by it, so only roots and parts whose
      // parent is missing need support of their own.
      if (p.parent && index.count(*p.parent)) continue;
      const V3 &lo = k.box.first, &hi = k.box.second;
      // Within 0.05 above or below the ground counts as standing on it.
      if (std::fabs(lo.y - g) <= 0.05) continue;
      bool supported = false;
      for (const Part& o : parts) {
        if (o.name == p.name) continue;
        const auto& ob = kept[o.name].box;
        // The other part must reach up to within 0.05 of this underside, must not start above this
        // part's top, and must meet it in x and z. For an underside at 2.00, a top at 1.98 is
        // enough and one at 1.90 is not.
        if (ob.second.y >= lo.y - 0.05 && ob.first.y <= hi.y && ob.second.x >= lo.x && hi.x >= ob.first.x &&
            ob.second.z >= lo.z && hi.z >= ob.first.z) {
          supported = true;
          break;
        }
      }
      if (!supported) {
        out.push_back({AuditCheck::unsupported, {p.name},
                       q(p.name) + " rests on nothing \u2014 its underside is at y=" + fixed(lo.y, 2) +
                           " with no part beneath it and the ground at y=" + fixed(g, 2)});
      }
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    for (size_t j = i + 1; j < parts.size(); ++j) {
      const std::string &a = parts[i].name, &b = parts[j].name;
      if (allowOverlap.count(overlapKey(a, b))) continue;
      double largest = 0;
      for (const auto& ca : kept[a].chunks) {
        // Takes the largest overlap of one pair of chunks, not the sum, because chunks of the same
        // part may overlap and would be counted twice.
        for (const auto& cb : kept[b].chunks) largest = std::max(largest, overlapVolume(ca, cb));
      }
      // Solids that only touch share no volume, and slight contact is let through: 0.5 × 0.5 ×
      // 0.03 = 0.0075 passes, 1 × 1 × 0.02 is reported.
      if (largest > 0.01) {
        out.push_back({AuditCheck::interpenetration, {a, b},
                       q(a) + " and " + q(b) + " share about " + fixed(largest, 2) +
                           " cubic units; painter's order cannot order two overlapping solids. Split one so their "
                           "visible faces do not cross, or declare the overlap if it is meant and hidden"});
      }
    }
  }
  if (frame) {
    for (const Part& p : parts) {
      const Kept& k = kept[p.name];
      // A part without triangles draws nothing, so it cannot be clipped; its degeneracy finding
      // already covers it.
      if (k.mesh.triangleCount() == 0) continue;
      if (auto msg = outsideFrame(k.mesh, *frame)) out.push_back({AuditCheck::offFrame, {p.name}, *msg});
    }
  }
  return audit;
}

}  // namespace plumo::machines
