// The canvas's ink outline as the hub's export hook: the PDF export traces the same shape the
// page paints.
#pragma once

#include "app/export/export_outline.h"

namespace plumo::app {
class AppState;
}

namespace plumo::velmara {

app::StrokeOutliner canvasExportOutliner();
void installExportOutliner(app::AppState& state);

}  // namespace plumo::velmara
