/*
 * Turns a photographed crop into simplified centre lines. Size reduction, threshold and thinning
 * hand on a mask of 0 and 1 bytes, which is then walked as a graph of neighbouring pixels. The
 * walk shares one EdgeSet: trace_skeleton fills it from the mask and trace_path removes each edge
 * it crosses, so an edge lands in exactly one path. Free line ends are walked first, loops and
 * leftovers afterwards.
 */
#include "engine/vision/ink_skeleton.h"

#include <algorithm>
#include <cmath>

#include "engine/vision/resize.h"

namespace plumo::vision {

namespace {

// Directions k and 7 - k are opposite: 1 is (0, -1) and 6 is (0, 1). EdgeSet relies on this to
// find the bit at an edge's other end.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kWindowRadius = 12;
constexpr int32_t kThresholdOffset = 12;
constexpr size_t kMinSpeck = 40;

int directionOf(int dx, int dy) {
  for (int k = 0; k < 8; ++k)
    if (kDx[k] == dx && kDy[k] == dy) return k;
  return -1;
}

GrayImage workPicture(const RgbImage& picture) {
  GrayImage luma = luma_of(picture);
  const uint32_t L = std::max(picture.width, picture.height);
  if (L <= kMaxTraceSide) return luma;
  const double f = double(kMaxTraceSide) / double(L);
  // Truncation can take a thin side to 0: with a long side of 2000, f is 0.4 and a side of 2 gives
  // 0.8, then 0.
  auto side = [&](uint32_t v) { return uint32_t(std::clamp(std::trunc(double(v) * f), 0.0, 4294967295.0)); };
  return resize_gray(luma, side(picture.width), side(picture.height));
}

// Ink by local mean, then components of fewer than 40 pixels dropped; 1 for ink.
SkeletonMask threshold(const GrayImage& g) {
  const uint32_t W = g.width, H = g.height;
  SkeletonMask m{W, H, std::vector<uint8_t>(size_t(W) * H, 0)};
  if (W == 0 || H == 0) return m;
  // The extra row and column of zeros let a window touching the top or left edge use the same four
  // lookups as any other.
  std::vector<uint64_t> integral(size_t(W + 1) * (H + 1), 0);
  for (uint32_t y = 0; y < H; ++y) {
    uint64_t row = 0;
    for (uint32_t x = 0; x < W; ++x) {
      row += g.data[size_t(y) * W + x];
      integral[size_t(y + 1) * (W + 1) + x + 1] = integral[size_t(y) * (W + 1) + x + 1] + row;
    }
  }
  std::vector<uint8_t> ink(size_t(W) * H, 0);
  for (uint32_t y = 0; y < H; ++y) {
    // Clipping shrinks the window at the edges, from 25 × 25 pixels inside to 13 × 13 in a corner,
    // so the mean divides by the real area.
    const uint32_t y0 = uint32_t(std::max<int64_t>(0, int64_t(y) - kWindowRadius));
    const uint32_t y1 = std::min<uint32_t>(H, y + kWindowRadius + 1);
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t x0 = uint32_t(std::max<int64_t>(0, int64_t(x) - kWindowRadius));
      const uint32_t x1 = std::min<uint32_t>(W, x + kWindowRadius + 1);
      const uint64_t sum = integral[size_t(y1) * (W + 1) + x1] - integral[size_t(y0) * (W + 1) + x1] -
                           integral[size_t(y1) * (W + 1) + x0] + integral[size_t(y0) * (W + 1) + x0];
      const uint32_t area = (x1 - x0) * (y1 - y0);
      const int32_t mean = int32_t(uint32_t(sum) / area);
      // Signed: a window darker than 12 on average has no ink.
      if (int32_t(g.data[size_t(y) * W + x]) < mean - kThresholdOffset) ink[size_t(y) * W + x] = 255;
    }
  }
  // 8-connected components with an explicit stack: an all-ink crop must not recurse.
  std::vector<uint32_t> stack, members;
  for (size_t start = 0; start < ink.size(); ++start) {
    if (ink[start] != 255) continue;
    members.clear();
    stack.assign(1, uint32_t(start));
    ink[start] = 1;  // visited
    while (!stack.empty()) {
      uint32_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      const int32_t x = int32_t(i % W), y = int32_t(i / W);
      for (int k = 0; k < 8; ++k) {
        const int32_t nx = x + kDx[k], ny = y + kDy[k];
        if (nx < 0 || ny < 0 || nx >= int32_t(W) || ny >= int32_t(H)) continue;
        const size_t j = size_t(ny) * W + size_t(nx);
        if (ink[j] == 255) {
          // Marked when pushed, not when popped, so a pixel reached from several neighbours is
          // stacked and counted once.
          ink[j] = 1;
          stack.push_back(uint32_t(j));
        }
      }
    }
    if (members.size() >= kMinSpeck)
      for (uint32_t i : members) m.bits[i] = 1;
  }
  return m;
}

// Each pass marks first and clears afterwards, so all its decisions see the same mask. The
// outermost rows and columns are not tested, which keeps the neighbour reads in bounds. Neighbours
// are summed as counts, so bytes must be 0 or 1.
void thin(SkeletonMask& m) {
  const int32_t W = int32_t(m.width), H = int32_t(m.height);
  if (W < 3 || H < 3) return;
  std::vector<uint32_t> marked;
  auto pass = [&](bool first) {
    marked.clear();
    uint8_t* b = m.bits.data();
    for (int32_t y = 1; y <= H - 2; ++y)
      for (int32_t x = 1; x <= W - 2; ++x) {
        const size_t i = size_t(y) * W + x;
        if (b[i] != 1) continue;
        const int p2 = b[i - W], p3 = b[i - W + 1], p4 = b[i + 1], p5 = b[i + W + 1], p6 = b[i + W], p7 = b[i + W - 1],
                  p8 = b[i - 1], p9 = b[i - W - 1];
        const int B = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
        if (B < 2 || B > 6) continue;
        const int seq[9] = {p2, p3, p4, p5, p6, p7, p8, p9, p2};
        int A = 0;
        // Exactly one step from 0 to 1 means the set neighbours form a single run, so clearing the
        // pixel cuts no line. Inside a vertical line only p2 and p6 are set, A is 2 and the pixel
        // stays.
        for (int k = 0; k < 8; ++k) A += seq[k] == 0 && seq[k + 1] == 1;
        if (A != 1) continue;
        // The passes peel opposite sides. On a vertical stroke two pixels wide, the first clears
        // the right column (p4 is 0) and keeps the left (p2, p4 and p6 are 1); without this test
        // both would go at once.
        if (first ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0) : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0))
          marked.push_back(uint32_t(i));
      }
    for (uint32_t i : marked) m.bits[i] = 0;
    return !marked.empty();
  };
  for (;;) {
    bool a = pass(true);
    bool b = pass(false);
    if (!a && !b) break;
  }
}

}  // namespace

std::vector<IPoint> neighbours8(const SkeletonMask& mask, int32_t x, int32_t y) {
  std::vector<IPoint> out;
  for (int k = 0; k < 8; ++k) {
    const int32_t nx = x + kDx[k], ny = y + kDy[k];
    if (nx < 0 || ny < 0 || nx >= int32_t(mask.width) || ny >= int32_t(mask.height)) continue;
    if (mask.bits[size_t(ny) * mask.width + size_t(nx)] == 1) out.push_back({nx, ny});
  }
  return out;
}

EdgeSet::EdgeSet(const SkeletonMask& mask) : width_(mask.width), bits_(mask.bits.size(), 0) {
  for (uint32_t y = 0; y < mask.height; ++y)
    for (uint32_t x = 0; x < mask.width; ++x) {
      if (mask.bits[size_t(y) * mask.width + x] != 1) continue;
      for (const IPoint& n : neighbours8(mask, int32_t(x), int32_t(y))) {
        const int k = directionOf(n.x - int32_t(x), n.y - int32_t(y));
        uint8_t& here = bits_[size_t(y) * width_ + x];
        // Each edge is met from both ends but counted once. For (4, 2) and (5, 2), the first pixel
        // sets its bit 4 and the other's bit 3, which the second then finds set.
        if (!(here & (1u << k))) {
          here |= uint8_t(1u << k);
          bits_[size_t(n.y) * width_ + size_t(n.x)] |= uint8_t(1u << (7 - k));  // the opposite direction
          ++count_;
        }
      }
    }
}

bool EdgeSet::contains(IPoint a, IPoint b) const {
  const int k = directionOf(b.x - a.x, b.y - a.y);
  return k >= 0 && (bits_[size_t(a.y) * width_ + size_t(a.x)] & (1u << k));
}

void EdgeSet::remove(IPoint a, IPoint b) {
  if (!contains(a, b)) return;
  const int k = directionOf(b.x - a.x, b.y - a.y);
  bits_[size_t(a.y) * width_ + size_t(a.x)] &= uint8_t(~(1u << k));
  bits_[size_t(b.y) * width_ + size_t(b.x)] &= uint8_t(~(1u << (7 - k)));
  --count_;
}

// The cursor never moves back: edges are only removed after construction, so a byte once passed
// stays 0 and all calls together scan the mask once.
IPoint EdgeSet::any_start() {
  // The first pixel in index order that still has an edge is that edge's smaller-index end.
  while (cursor_ < bits_.size() && bits_[cursor_] == 0) ++cursor_;
  return {int32_t(cursor_ % width_), int32_t(cursor_ / width_)};
}

// Walks until the current pixel has no unused edge, preferring the candidate closest to the last
// step's direction. Pixels may repeat where lines cross, since only edges are used up.
Polyline trace_path(const SkeletonMask& mask, EdgeSet& edges, int32_t x, int32_t y) {
  Polyline path{{x, y}};
  IPoint cur{x, y};
  bool haveDir = false;
  float dx = 0, dy = 0;
  for (;;) {
    std::vector<IPoint> cands;
    for (const IPoint& n : neighbours8(mask, cur.x, cur.y))
      if (edges.contains(cur, n)) cands.push_back(n);
    if (cands.empty()) break;
    IPoint chosen = cands[0];
    if (haveDir && cands.size() > 1) {
      float best = -2;
      const float plen = std::sqrt(dx * dx + dy * dy);
      for (const IPoint& c : cands) {
        const float cx = float(c.x - cur.x), cy = float(c.y - cur.y);
        const float cosv = (dx * cx + dy * cy) / (plen * std::sqrt(cx * cx + cy * cy));
        if (!(best > cosv)) {  // a tie goes to the later candidate
          best = cosv;
          chosen = c;
        }
      }
    }
    edges.remove(cur, chosen);
    path.push_back(chosen);
    dx = float(chosen.x - cur.x);
    dy = float(chosen.y - cur.y);
    haveDir = true;
    cur = chosen;
  }
  return path;
}

Polyline simplify_polyline(const Polyline& p, float epsilon) {
  const size_t n = p.size();
  if (n <= 2) return p;
  const IPoint f = p.front(), l = p.back();
  const float chord = std::sqrt(float((l.y - f.y) * (l.y - f.y)) + float((l.x - f.x) * (l.x - f.x)));
  float dmax = 0;
  size_t k = 0;
  for (size_t i = 1; i + 1 < n; ++i) {
    float d;
    // A closed path has no chord to measure from, so distance to the shared end point is used.
    if (chord < 0.000001f) {
      const float ex = float(p[i].x - f.x), ey = float(p[i].y - f.y);
      d = std::sqrt(ex * ex + ey * ey);
    } else {
      // The cross product over the chord length gives the distance: from (0, 0) to (4, 0), point
      // (2, 1) gives |-4| / 4 = 1.
      const int32_t num = f.y * l.x + p[i].x * (l.y - f.y) - f.x * l.y - p[i].y * (l.x - f.x);
      d = float(std::abs(num)) / chord;
    }
    if (k == 0 || d > dmax) {  // the first largest wins
      dmax = d;
      k = i;
    }
  }
  // k is an inner point, so both halves are shorter than p and the recursion ends. It closes the
  // left half and opens the right, hence the skipped first point when joining.
  if (epsilon < dmax) {
    Polyline left = simplify_polyline(Polyline(p.begin(), p.begin() + std::ptrdiff_t(k) + 1), epsilon);
    Polyline right = simplify_polyline(Polyline(p.begin() + std::ptrdiff_t(k), p.end()), epsilon);
    left.insert(left.end(), right.begin() + 1, right.end());
    return left;
  }
  return {f, l};
}

SkeletonMask ink_mask(const RgbImage& picture) {
  SkeletonMask m = threshold(workPicture(picture));
  thin(m);
  return m;
}

std::vector<Polyline> trace_skeleton(const SkeletonMask& mask) {
  std::vector<Polyline> paths;
  EdgeSet edges(mask);
  const uint32_t W = mask.width;
  for (uint32_t y = 0; y < mask.height; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      if (mask.bits[size_t(y) * W + x] != 1) continue;
      std::vector<IPoint> ns = neighbours8(mask, int32_t(x), int32_t(y));
      // The far end of a line already walked also has one neighbour; its edge is gone by then, so
      // the line is not traced again backwards.
      if (ns.size() == 1 && edges.contains({int32_t(x), int32_t(y)}, ns[0]))
        paths.push_back(trace_path(mask, edges, int32_t(x), int32_t(y)));
    }
  // What remains is closed loops and branches passed by at junctions. any_start gives a pixel with
  // an edge, so every round removes at least one.
  while (!edges.empty()) {
    IPoint s = edges.any_start();
    paths.push_back(trace_path(mask, edges, s.x, s.y));
  }
  return paths;
}

InkPolylines extract_ink_polylines(const RgbImage& picture) {
  SkeletonMask mask = ink_mask(picture);
  InkPolylines out;
  out.work_w = mask.width;
  out.work_h = mask.height;
  // Length is tested before simplifying: single-edge scraps are dropped, while a long straight
  // path that reduces to its two ends is kept.
  for (Polyline& p : trace_skeleton(mask))
    if (p.size() > 2) out.polylines.push_back(simplify_polyline(p, 0.5f));
  return out;
}

}  // namespace plumo::vision
