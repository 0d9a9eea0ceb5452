// The shell's panels for goals, analytics and the plan proposal.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addGoalPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
