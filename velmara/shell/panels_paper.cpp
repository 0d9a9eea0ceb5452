// The shell's panels for papers and diagnostic.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addPaperPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
