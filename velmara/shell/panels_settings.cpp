// The shell's panels for sync, pairing, notebooks and preferences.
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addSettingsPanels(PanelFactories& table) { (void)table; }

}  // namespace plumo::canvas
