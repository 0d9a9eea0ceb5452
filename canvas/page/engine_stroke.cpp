/*
 * Converts the live stroke's samples to the engine's points, runs them through its stroke
 * processing and converts the result back.
 */
#include "canvas/page/engine_stroke.h"

#include "app/bridge/engine_calls.h"

namespace plumo::canvas {

std::vector<app::SP> processStrokeThroughEngine(const std::vector<RawSample>& raw, double maxR, double minR) {
  std::vector<bridge::RawPoint> points;
  points.reserve(raw.size());
  for (const RawSample& s : raw) points.push_back({static_cast<float>(s.x), static_cast<float>(s.y), s.t});
  std::vector<bridge::StrokePoint> out = app::processStroke(points, static_cast<float>(minR), static_cast<float>(maxR));
  std::vector<app::SP> live;
  // Sized by the engine's output, which need not have as many points as the input.
  live.reserve(out.size());
  for (const auto& p : out) live.push_back({p.x, p.y, p.radius});
  return live;
}

}  // namespace plumo::canvas
