/*
 * Collects the pointer samples of one stroke and turns them into an outcome for the hub. drawStart
 * picks the page and resets the buffers, drawUpdate adds samples on that page, and drawEnd empties
 * the state and returns a stroke, an eraser path or nothing.
 */
#include "canvas/page/stroke_input.h"

#include <algorithm>

#include "canvas/painting/page_painter.h"

namespace plumo::canvas {

void StrokeInput::drawStart(double cx, double cy, const PageGeometry& g, int pageCount,
                            const app::BrushConfig& brush) {
  auto hit = hitPage(cx, cy, g.pageHeight, g.pageGap, g.scale, pageCount);
  if (!hit) return;
  livePage_ = hit->page;
  raw_.clear();
  live_.clear();
  // Taken before the first sample is added, because addRaw stores times relative to it.
  strokeStartMs_ = now_();
  addRaw(hit->x, hit->y, brush);
}

void StrokeInput::drawUpdate(double cx, double cy, const PageGeometry& g, int pageCount,
                             const app::BrushConfig& brush) {
  auto hit = hitPage(cx, cy, g.pageHeight, g.pageGap, g.scale, pageCount);
  // A stroke never leaves its page.
  if (!hit || hit->page != livePage_) return;
  addRaw(hit->x, hit->y, brush);
}

void StrokeInput::addRaw(double x, double y, const app::BrushConfig& brush) {
  raw_.push_back({x, y, static_cast<double>(now_() - strokeStartMs_)});
  // The whole sample list is processed again each time, so the result replaces live_ rather than
  // extending it.
  live_ = process_(raw_, brush.maxR(), brush.minR());
  pen_ = PenPosition{std::clamp(x / kPageWidth, 0.0, 1.0), std::clamp(y / kPageHeight, 0.0, 1.0)};
}

StrokeOutcome StrokeInput::drawEnd(const app::BrushConfig& brush) {
  pen_.reset();
  if (live_.empty()) return std::monostate{};
  std::vector<app::SP> points = std::move(live_);
  // A moved-from vector has unspecified contents, so it is cleared explicitly.
  live_.clear();
  raw_.clear();
  // An eraser path needs only its page and points; colour, opacity and radius apply to strokes
  // alone.
  if (brush.tool == app::BrushTool::eraser) return EraseAlong{livePage_, std::move(points)};
  app::CommittedStroke s;
  s.points = std::move(points);
  s.color = brush.color;
  s.tool = brush.tool;
  s.opacity = brush.preset().opacity;
  s.baseRadius = brush.preset().radius;
  return CommitStroke{livePage_, std::move(s)};
}

}  // namespace plumo::canvas
