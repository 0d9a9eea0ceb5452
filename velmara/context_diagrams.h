// The tutor context's diagram regions: the page's ink split by the recognition's segmentation,
// the boxes of its diagram segments lent to the state hub.
#pragma once

namespace plumo::app {
class AppState;
}

namespace plumo::velmara {

void installDiagramRegions(app::AppState& state);

}  // namespace plumo::velmara
