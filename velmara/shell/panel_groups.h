// Each desk area adds its windows' panels to the shell's factory table, in a file of its own.
#pragma once

#include "velmara/shell/window_hosting.h"

namespace plumo::canvas {

void addExamPanels(PanelFactories& table);      // exam
void addPaperPanels(PanelFactories& table);     // papers, diagnostic
void addGoalPanels(PanelFactories& table);      // goals, goalAnalytics, planProposal
void addPlanPanels(PanelFactories& table);      // today, weekReview, todos, alerts
void addSettingsPanels(PanelFactories& table);  // sync, pairing, notebooks, preferences
void addCoachPanels(PanelFactories& table);     // coach

}  // namespace plumo::canvas
