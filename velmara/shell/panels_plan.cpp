// The shell's panels for today, the week review, to-dos and alerts.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addPlanPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
