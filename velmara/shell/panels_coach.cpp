// The shell's panels for coach.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addCoachPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
