#include "engine/vision/registration.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

namespace plumo::vision {

namespace {

constexpr size_t kMinPairs = 8;
constexpr int kIterations = 5000;

// Exhaustive matching dominates registration; the popcnt clone is picked at load time where the
// processor has the instruction.
__attribute__((target_clones("popcnt", "default"))) void nearestInto(const std::vector<Descriptor>& query,
                                                                      const std::vector<Descriptor>& train,
                                                                      std::vector<Nearest>& out) {
  for (size_t i = 0; i < query.size(); ++i) {
    uint64_t q[4];
    std::memcpy(q, query[i].data(), 32);
    Nearest& best = out[i];
    for (size_t j = 0; j < train.size(); ++j) {
      uint64_t t[4];
      std::memcpy(t, train[j].data(), 32);
      const uint32_t d = uint32_t(__builtin_popcountll(q[0] ^ t[0]) + __builtin_popcountll(q[1] ^ t[1]) +
                                  __builtin_popcountll(q[2] ^ t[2]) + __builtin_popcountll(q[3] ^ t[3]));
      if (d < best.distance) best = {uint32_t(j), d};  // the first of the smallest distance
    }
  }
}

bool degenerate(const Point2f* p[4]) {
  static constexpr int kTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  for (const auto& t : kTriples) {
    const Point2f &a = *p[t[0]], &b = *p[t[1]], &c = *p[t[2]];
    if (std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) < 0.001f) return true;
  }
  return false;
}

std::mt19937& generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

}  // namespace

std::vector<Nearest> match_descriptors(const std::vector<Descriptor>& query, const std::vector<Descriptor>& train) {
  std::vector<Nearest> out(query.size(), Nearest{0, std::numeric_limits<uint32_t>::max()});
  nearestInto(query, train, out);
  return out;
}

bool plausible(const Mat3& m) {
  const double det = m[0] * m[4] - m[1] * m[3];
  return std::isfinite(det) && det >= 0.5 && det <= 2.0 && std::abs(m[6]) <= 0.0008 && std::abs(m[7]) <= 0.0008;
}

std::optional<Mat3> register_frames(const Keypoints& previous, const Keypoints& current) {
  if (previous.points.size() < kMinPairs || current.points.size() < kMinPairs) return std::nullopt;
  std::vector<Nearest> forward = match_descriptors(previous.descriptors, current.descriptors);
  std::vector<Nearest> backward = match_descriptors(current.descriptors, previous.descriptors);
  std::vector<Point2f> from, to;
  for (size_t i = 0; i < forward.size(); ++i) {
    const Nearest& f = forward[i];
    if (f.distance <= kMaxMatchDistance && backward[f.index].index == i) {
      from.push_back(previous.points[i]);
      to.push_back(current.points[f.index]);
    }
  }
  const size_t n = from.size();
  if (n < kMinPairs) return std::nullopt;

  std::mt19937& gen = generator();
  std::optional<Mat3> best;
  std::vector<uint32_t> bestInliers, inliers;
  for (int it = 0; it < kIterations; ++it) {
    size_t pick[4];
    for (size_t k = 0; k < 4; ++k) {  // uniform among the indices not taken yet
      size_t v = std::uniform_int_distribution<size_t>(0, n - 1 - k)(gen);
      // The v-th index not taken yet: step over the taken ones, smallest first.
      size_t taken[3] = {};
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
    std::optional<Mat3> m = homography_dlt(src, dst);
    if (!m || !plausible(*m)) continue;
    inliers.clear();
    for (size_t i = 0; i < n; ++i) {
      Point2f p = project(*m, from[i]);
      const double dx = double(p.x - to[i].x), dy = double(p.y - to[i].y);
      if (dx * dx + dy * dy < 4.0) inliers.push_back(uint32_t(i));
    }
    if (inliers.size() > bestInliers.size()) {
      best = m;
      bestInliers.swap(inliers);
    }
  }
  if (!best || bestInliers.size() < kMinPairs) return std::nullopt;
  std::vector<Point2f> inFrom, inTo;
  for (uint32_t i : bestInliers) {
    inFrom.push_back(from[i]);
    inTo.push_back(to[i]);
  }
  std::optional<Mat3> refit = homography_dlt(inFrom, inTo);
  if (!refit) return std::nullopt;
  return plausible(*refit) ? refit : best;
}

}  // namespace plumo::vision
