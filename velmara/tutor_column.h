// Fills the notebook surface's tutor column with the tutor screens, and its experiment pane with
// the script runner and the experiment and machine views: the canvas names the slots, the tutor
// and script areas fill them.
#pragma once

#include "app/state/app_state.h"
#include "canvas/page/notebook_view.h"

namespace plumo::app {

// `state` must outlive the model.
void hookTutorColumn(canvas::NotebookModel& model, AppState& state);

}  // namespace plumo::app
