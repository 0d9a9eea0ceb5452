/*
 * Estimates the homography that carries the previous photo's work frame onto the current one.
 * register_frames pairs descriptors that choose each other, fits models to random groups of four
 * pairs, keeps the one with the most inliers and refits it on those. Too little support at any
 * stage yields no result rather than a weak one. The draws are seeded randomly per thread, so two
 * runs on the same input may differ slightly.
 */
#include "engine/vision/registration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace plumo::vision {

namespace {

// Applied to keypoints, to mutual pairs and to inliers. Four pairs determine a homography by
// themselves, so eight asks for agreement beyond the sample.
constexpr size_t kMinPairs = 8;
constexpr int kIterations = 5000;

// The maximal distance marks an entry as unmatched; register_frames tests the distance first, so
// the placeholder index 0 is not used.
std::vector<Nearest> unmatched(size_t n) { return std::vector<Nearest>(n, Nearest{0, std::numeric_limits<uint32_t>::max()}); }

bool degenerate(const Point2f* p[4]) {
  static constexpr int kTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  for (const auto& t : kTriples) {
    const Point2f &a = *p[t[0]], &b = *p[t[1]], &c = *p[t[2]];
    // The cross product is twice the triangle's area. Three points nearly on a line, or
    // coinciding, do not pin down a homography.
    if (std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) < 0.001f) return true;
  }
  return false;
}

// The pairs as columns, so the inlier count of a model runs wide.
struct PairColumns {
  std::vector<float> fx, fy, tx, ty;
};

// Marks the inliers among pairs [begin, end) of a model and counts them: the same arithmetic as
// projecting each previous position, a block at a time so that a hopeless model stops early.
__attribute__((target_clones("avx2", "default"))) size_t inliersIn(const Mat3& m, const PairColumns& p,
                                                                    size_t begin, size_t end, uint8_t* flag) {
  size_t count = 0;
  for (size_t i = begin; i < end; ++i) {
    const double x = p.fx[i], y = p.fy[i];
    const double w = m[6] * x + m[7] * y + m[8];
    // Near the horizon the division would blow up, so the point stays where it is.
    const bool flat = std::abs(w) < 1e-9;
    const float px = flat ? p.fx[i] : float((m[0] * x + m[1] * y + m[2]) / w);
    const float py = flat ? p.fy[i] : float((m[3] * x + m[4] * y + m[5]) / w);
    const double dx = double(px - p.tx[i]), dy = double(py - p.ty[i]);
    // Squared distance: an inlier lands less than 2 px from its match. A NaN compares false and
    // counts as an outlier.
    flag[i] = dx * dx + dy * dy < 4.0;
    count += flag[i];
  }
  return count;
}

std::mt19937& generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

}  // namespace

std::vector<Nearest> match_descriptors(const std::vector<Descriptor>& query, const std::vector<Descriptor>& train) {
  std::vector<Nearest> out = unmatched(query.size());
  nearest_descriptors(query, train, out, nullptr);
  return out;
}

bool plausible(const Mat3& m) {
  const double det = m[0] * m[4] - m[1] * m[3];
  return std::isfinite(det) && det >= 0.5 && det <= 2.0 && std::abs(m[6]) <= 0.0008 && std::abs(m[7]) <= 0.0008;
}

std::optional<Mat3> register_frames(const Keypoints& previous, const Keypoints& current) {
  if (previous.points.size() < kMinPairs || current.points.size() < kMinPairs) return std::nullopt;
  std::vector<Nearest> forward = unmatched(previous.descriptors.size());
  std::vector<Nearest> backward = unmatched(current.descriptors.size());
  // Matching is exhaustive both ways, in one pass.
  nearest_descriptors(previous.descriptors, current.descriptors, forward, &backward);
  std::vector<Point2f> from, to;
  for (size_t i = 0; i < forward.size(); ++i) {
    const Nearest& f = forward[i];
    // If previous points 3 and 7 both choose current point 5, only the one that 5 chooses back
    // survives, so no point appears in two pairs.
    if (f.distance <= kMaxMatchDistance && backward[f.index].index == i) {
      from.push_back(previous.points[i]);
      to.push_back(current.points[f.index]);
    }
  }
  const size_t n = from.size();
  if (n < kMinPairs) return std::nullopt;

  PairColumns cols;
  for (size_t i = 0; i < n; ++i) {
    cols.fx.push_back(from[i].x);
    cols.fy.push_back(from[i].y);
    cols.tx.push_back(to[i].x);
    cols.ty.push_back(to[i].y);
  }
  std::vector<uint8_t> flags(n), bestFlags(n);
  constexpr size_t kBlock = 128;

  std::mt19937& gen = generator();
  std::optional<Mat3> best;
  size_t bestCount = 0;
  for (int it = 0; it < kIterations; ++it) {
    size_t pick[4];
    for (size_t k = 0; k < 4; ++k) {  // uniform among the indices not taken yet
      size_t v = std::uniform_int_distribution<size_t>(0, n - 1 - k)(gen);
      // The v-th index not taken yet: step over the taken ones, smallest first.
      size_t taken[3] = {};
      // Insertion sort. The shift below needs ascending order: with 2 and 4 taken, a draw of 3
      // moves to 4, then to 5; in the order 4, 2 it would stop at 4, already taken.
      for (size_t q = 0; q < k; ++q) {
        size_t at = q;
        for (; at > 0 && taken[at - 1] > pick[q]; --at) taken[at] = taken[at - 1];
        taken[at] = pick[q];
      }
      for (size_t q = 0; q < k; ++q)
        if (v >= taken[q]) ++v;
      pick[k] = v;
    }
    const Point2f* a[4] = {&from[pick[0]], &from[pick[1]], &from[pick[2]], &from[pick[3]]};
    const Point2f* b[4] = {&to[pick[0]], &to[pick[1]], &to[pick[2]], &to[pick[3]]};
    if (degenerate(a) || degenerate(b)) continue;
    const Point2f src[4] = {*a[0], *a[1], *a[2], *a[3]}, dst[4] = {*b[0], *b[1], *b[2], *b[3]};
    std::optional<Mat3> m = homography_through(src, dst);
    if (!m || !plausible(*m)) continue;
    // Stop counting once the rest cannot make this model strictly better than the best.
    size_t count = 0, done = 0;
    // With 300 pairs and a best of 200, a model with 20 inliers in the first 128 can reach only
    // 192 and is dropped.
    while (done < n && count + (n - done) > bestCount) {
      const size_t end = std::min(n, done + kBlock);
      count += inliersIn(*m, cols, done, end, flags.data());
      done = end;
    }
    if (done == n && count > bestCount) {
      best = m;
      bestCount = count;
      // Acceptance requires done == n, so all flags belong to this model. The swapped-out ones are
      // overwritten before another model can win.
      bestFlags.swap(flags);
    }
  }
  if (!best || bestCount < kMinPairs) return std::nullopt;
  std::vector<Point2f> inFrom, inTo;
  for (size_t i = 0; i < n; ++i)
    if (bestFlags[i]) {
      inFrom.push_back(from[i]);
      inTo.push_back(to[i]);
    }
  std::optional<Mat3> refit = homography_dlt(inFrom, inTo);
  if (!refit) return std::nullopt;
  // An implausible refit falls back to the sampled model, which already passed the same test.
  return plausible(*refit) ? refit : best;
}

}  // namespace plumo::vision
