// The shell's panels for exam.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addExamPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
