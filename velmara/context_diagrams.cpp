/*
 * Gives the state hub a hook that segments a page's ink and returns the boxes of its diagram
 * segments; other kinds are dropped, and without diagrams the list is empty.
 */
#include "velmara/context_diagrams.h"

#include "app/state/app_state.h"
#include "canvas/recognition/segmentation.h"

namespace plumo::velmara {

void installDiagramRegions(app::AppState& state) {
  state.strokeHooks.diagramRegions = [](const app::StrokeList& page) {
    std::vector<app::ContextRegion> regions;
    for (const canvas::InkSegment& segment : canvas::segmentPage(page)) {
      if (segment.kind != canvas::SegmentKind::diagram) continue;
      regions.push_back({segment.box.x, segment.box.y, segment.box.w, segment.box.h});
    }
    return regions;
  };
}

}  // namespace plumo::velmara
