/*
 * Converts the canvas's ink outline into the export's own types, so exported strokes take the
 * shape built for the canvas. A stroke is either a dot or a polygon with smoothed curves.
 */
#include "velmara/export_outline.h"

#include "app/state/app_state.h"
#include "canvas/painting/ink_stroke.h"

namespace plumo::velmara {

app::StrokeOutliner canvasExportOutliner() {
  return [](const std::vector<app::SP>& points) {
    const canvas::InkOutline ink = canvas::buildInkStrokeOutline(points, 1.0);
    app::ExportOutline out;
    // A dot has a centre and radius only, so polygon and curves stay empty.
    if (ink.dot) {
      out.dot = app::ExportOutline::Dot{{ink.dot->centre.x, ink.dot->centre.y}, ink.dot->radius};
      return out;
    }
    out.polygon.reserve(ink.outline.size());
    for (const auto& p : ink.outline) out.polygon.push_back({p.x, p.y});
    // Smoothing needs at least two outline points; shorter outlines keep just the polygon.
    if (ink.outline.size() >= 2) {
      const canvas::Vec2 start = canvas::startOfSmoothedOutline(ink.outline);
      out.start = {start.x, start.y};
      for (const auto& [c, e] : canvas::smoothedOutlineCurves(ink.outline)) out.curves.push_back({{c.x, c.y}, {e.x, e.y}});
    }
    return out;
  };
}

void installExportOutliner(app::AppState& state) { state.strokeHooks.outlineForExport = canvasExportOutliner(); }

}  // namespace plumo::velmara
