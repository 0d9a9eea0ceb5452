/*
 * Turns a page's strokes into ordered segments and gives each a route in two stages. segmentPage
 * clusters the strokes, splits the clusters by rule band, measures each part with featuresOf and
 * lets ruleRoute choose from fixed thresholds. refineRoutes then asks the model about the segments
 * not routed to diagram, and overwrites a route only when the model's probability is high enough.
 * Each failure on the model side leaves the rule route in place, so the second stage can be
 * skipped without harm to the first.
 */
#include "canvas/recognition/segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/bridge/engine_calls.h"
#include "app/platform/platform_utils.h"
#include "canvas/recognition/ink_input.h"

namespace plumo::canvas {

std::string kindName(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::text:
      return "text";
    case SegmentKind::math:
      return "math";
    case SegmentKind::diagram:
      return "diagram";
  }
  return "text";
}

std::string InkSegment::toString() const {
  char conf[32];
  std::snprintf(conf, sizeof conf, "%.2f", confidence);
  return "InkSegment(" + kindName(kind) + ", " + box.toString() + ", " + std::to_string(strokeIndices.size()) +
         " strokes, conf " + conf + ")";
}

// Lengths are expressed in units of kRulePitch, so the thresholds in ruleRoute do not depend on
// the pitch. Strokes without a box are left out of both the sums and the averages.
SegmentFeatures featuresOf(const InkCluster& cluster, const app::StrokeList& strokes) {
  std::vector<double> bottoms;
  double total = 0, curl = 0;
  for (int i : cluster.strokeIndices) {
    const auto& s = *strokes[i];
    auto b = strokeBox(s);
    if (!b) continue;
    bottoms.push_back(b->bottom());
    const double len = strokeLength(s);
    total += len;
    if (len > 0 && s.points.size() >= 2) {
      // Compares the straight line between the ends with the path drawn: a straight stroke adds 0,
      // a half circle about 0.36 (1 - 2/π), a closed loop 1.
      const double chord = std::hypot(s.points.back().x - s.points.front().x, s.points.back().y - s.points.front().y);
      curl += std::clamp(1.0 - chord / len, 0.0, 1.0);
    }
  }
  // At least 1, so a cluster with no measurable stroke gives zeros instead of dividing by zero.
  const double measured = std::max<double>(1, static_cast<double>(bottoms.size()));
  SegmentFeatures f;
  const double area = cluster.box.w * cluster.box.h;
  f.heightLines = cluster.box.h / kRulePitch;
  // A box without area gets density 0, which ruleRoute counts as sparse: if it is also over 3
  // lines tall, it becomes a diagram.
  f.inkDensity = area > 0 ? total / area : 0;
  f.meanStrokeLength = total / measured / kRulePitch;
  if (bottoms.size() >= 2) {
    double mean = 0;
    for (double b : bottoms) mean += b;
    mean /= static_cast<double>(bottoms.size());
    double var = 0;
    for (double b : bottoms) var += (b - mean) * (b - mean);
    // Standard deviation of the stroke bottoms: two strokes ending one pitch apart give 0.5, above
    // the 0.35 ruleRoute asks of maths.
    f.bottomSpread = std::sqrt(var / static_cast<double>(bottoms.size())) / kRulePitch;
  }
  f.curl = curl / measured;
  return f;
}

// The first match wins, so order matters: 4 lines tall, density 0.2 and spread 0.5 is a diagram,
// although the maths test would pass too. The confidences are constants per rule, not
// measurements.
RouteDecision ruleRoute(const SegmentFeatures& f) {
  if (f.heightLines > 3 && f.inkDensity < 0.25) return {SegmentKind::diagram, 0.6};
  if (f.curl > 0.5 && f.meanStrokeLength > 4 && f.heightLines > 1.5) return {SegmentKind::diagram, 0.5};
  if (f.bottomSpread > 0.35 && f.heightLines > 1.3) return {SegmentKind::math, 0.45};
  return {SegmentKind::text, 0.5};
}

std::vector<InkSegment> segmentPage(const app::StrokeList& strokes, const ClusterCallback& onCluster) {
  std::vector<InkSegment> all;
  const auto clusters = clusterStrokes(strokes);
  for (size_t c = 0; c < clusters.size(); ++c) {
    std::vector<InkSegment> own;
    for (const InkCluster& part : splitByRuleBand(clusters[c], strokes)) {
      const RouteDecision r = ruleRoute(featuresOf(part, strokes));
      own.push_back({r.kind, part.box, r.confidence, part.strokeIndices, part.strokeIds});
    }
    // Reported in cluster order, before the page-wide sort, so the position is not an index into
    // the returned list.
    if (onCluster) onCluster(static_cast<int>(c), clusters[c], own);
    all.insert(all.end(), own.begin(), own.end());
  }
  // Stable, so segments with the same top and left keep their cluster order and repeated runs
  // agree.
  std::stable_sort(all.begin(), all.end(), [](const InkSegment& a, const InkSegment& b) {
    return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
  });
  return all;
}

std::string routerAssetPath() { return app::assetsDir() + "/models/tessary-router-v0.1.0.onnx"; }

ModelSegmentRouter::ModelSegmentRouter(std::string modelPath, double minProb)
    : minProbability(minProb), modelPath_(std::move(modelPath)) {}

async::Task<bool> ModelSegmentRouter::ensureLoaded() {
  if (loaded_) co_return true;
  // A call made while a load is running is told false at once rather than waiting, so its segment
  // keeps the rule route.
  if (unavailable_ || loading_) co_return false;
  std::string error;
  try {
    if (!co_await app::inkrouteIsLoaded()) {
      loading_ = true;
      auto bytes = app::readFileBytes(modelPath_);
      if (!bytes) throw std::runtime_error(modelPath_ + ": no such asset");
      // Two is the class count; refineRoutes ignores an answer of any other size.
      co_await app::inkrouteLoad(*bytes, uint32_t{2});
      loading_ = false;
    }
    loaded_ = true;
    co_return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::cout << "[router] unavailable (" << error << ") — falling back to thresholds" << std::endl;
  unavailable_ = true;
  loading_ = false;
  co_return false;
}

// None covers a router that is off or still loading, empty ink and a failed classification alike.
// A failed classification does not turn the router off, so the next segment is still tried.
async::Task<std::optional<std::vector<double>>> ModelSegmentRouter::probabilities(const InkSegment& segment,
                                                                                  const app::StrokeList& strokes) {
  InkInput input = inkInputFor(segment, strokes);  // built before the first wait: the caller's
                                                   // lists may change meanwhile
  if (!co_await ensureLoaded()) co_return std::nullopt;
  if (input.empty()) co_return std::nullopt;
  std::string error;
  try {
    auto values = co_await app::inkrouteClassify(input.points(), input.strokeLengths);
    co_return std::vector<double>(values.begin(), values.end());
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::cout << "[router] classify failed: " << error << std::endl;
  co_return std::nullopt;
}

async::Task<std::vector<InkSegment>> refineRoutes(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                  ModelSegmentRouter& router) {
  if (segments.empty() || router.unavailable()) co_return segments;
  for (InkSegment& s : segments) {
    // Diagrams are settled by the rules alone, since the model knows only text and maths.
    if (s.kind == SegmentKind::diagram) continue;
    auto p = co_await router.probabilities(s, strokes);
    if (!p || p->size() != 2) continue;
    // Index 0 is text and wins a tie. With the default minimum of 0.6, {0.3, 0.7} becomes maths at
    // 0.7, while {0.45, 0.55} changes nothing.
    const size_t best = (*p)[1] > (*p)[0] ? 1 : 0;
    if ((*p)[best] >= router.minProbability)
      s = s.routed(best == 0 ? SegmentKind::text : SegmentKind::math, (*p)[best]);
  }
  co_return segments;
}

}  // namespace plumo::canvas
