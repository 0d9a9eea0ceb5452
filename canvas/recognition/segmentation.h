// Page segmentation: clusters and ruled-line bands become segments with a rule route (text,
// maths or diagram) from five shape features; the segment router model may then move a segment
// between text and maths when it is confident. Without the model the rule routes stand.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "canvas/recognition/ink_geometry.h"

namespace plumo::canvas {

enum class SegmentKind { text, math, diagram };
std::string kindName(SegmentKind kind);  // "text", "math", "diagram"

struct InkSegment {
  SegmentKind kind = SegmentKind::text;
  InkBox box;
  double confidence = 0;
  std::vector<int> strokeIndices;
  std::vector<int> strokeIds;

  InkSegment routed(SegmentKind k, double conf) const { return {k, box, conf, strokeIndices, strokeIds}; }
  // "InkSegment(text, InkBox(...), 3 strokes, conf 0.50)"
  std::string toString() const;
};

struct SegmentFeatures {
  double heightLines = 0;
  double inkDensity = 0;
  double meanStrokeLength = 0;
  double bottomSpread = 0;
  double curl = 0;
};

struct RouteDecision {
  SegmentKind kind;
  double confidence;
};

SegmentFeatures featuresOf(const InkCluster& cluster, const app::StrokeList& strokes);
RouteDecision ruleRoute(const SegmentFeatures& f);

using ClusterCallback = std::function<void(int position, const InkCluster&, const std::vector<InkSegment>&)>;
// Sorted by box top, then box left.
std::vector<InkSegment> segmentPage(const app::StrokeList& strokes, const ClusterCallback& onCluster = {});

// The segment router over the engine (the app's asset "models/tessary-router-v0.1.0.onnx"; two
// classes, text then maths). A failed load turns it off for the rest of the run.
class ModelSegmentRouter {
 public:
  explicit ModelSegmentRouter(std::string modelPath, double minProbability = 0.6);
  const double minProbability;

  async::Task<bool> ensureLoaded();
  async::Task<std::optional<std::vector<double>>> probabilities(const InkSegment& segment,
                                                                const app::StrokeList& strokes);
  bool unavailable() const { return unavailable_; }

 private:
  std::string modelPath_;
  bool loading_ = false;
  bool loaded_ = false;  // the engine keeps the router until the process ends
  bool unavailable_ = false;
};

std::string routerAssetPath();

async::Task<std::vector<InkSegment>> refineRoutes(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                  ModelSegmentRouter& router);

}  // namespace plumo::canvas
