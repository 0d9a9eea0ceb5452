// Binds the notebook surface to the state hub: the pages, strokes and brush it reads, the stroke
// operations it calls, and the erasing the hub asks the canvas for.
#pragma once

#include <memory>

#include "app/state/app_state.h"
#include "canvas/page/notebook_view.h"

namespace plumo::canvas {

// Gives the hub the canvas's stroke erasing.
void installStrokeErasing(app::AppState& state);
// Gives the hub the canvas's shape snapping of committed strokes.
void installShapeSnapping(app::AppState& state);

std::shared_ptr<NotebookModel> notebookModelFor(app::AppState& state);

}  // namespace plumo::canvas
