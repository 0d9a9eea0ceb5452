// The shell's panels for goals, analytics and the plan proposal.
#include "app/state/app_state.h"
#include "desk/goals/goal_windows.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

// Adds the builders for "goals", "goalAnalytics" and "planProposal". The last two need a goal and
// return null without one. The windows lead to each other: the goals list opens the analytics, and
// the analytics lead on to the proposal or back to the list.
void addGoalPanels(PanelFactories& table) {
  table["goals"] = [](const PanelProps& p) {
    auto signIn = p.signIn;
    app::AppState* state = p.state;
    return desk::goalsOverlay({.palette = p.palette,
                               .state = state,
                               .onSignIn =
                                   [signIn, state] {
                                     // Reloading is left to the follow-up, so the goals are asked
                                     // for again after the sign-in and not beside it.
                                     if (signIn) signIn([state] {
                                       if (state) (void)state->reloadGoals();
                                     });
                                   },
                               .onOpenAnalytics = p.openGoalAnalytics});
  };
  table["goalAnalytics"] = [](const PanelProps& p) -> ui::El {
    // An id of 0 counts as no goal, just like an empty optional. The check must stay ahead of the
    // dereference below.
    if (!p.goal || p.goal->id == 0) return nullptr;
    // The handlers keep this copy, so a check or syllabus opened later concerns the goal the panel
    // was built with.
    app::DremaGoal goal = *p.goal;
    auto open = p.open;
    auto takeCheck = p.takeGoalCheck;
    auto openGoal = p.openGoal;
    auto revise = p.openRevise;
    // The revise window is opened with nullopt here, that is without a focus; the week review
    // passes its instruction through the same callback.
    return desk::goalAnalyticsOverlay({.palette = p.palette,
                                       .state = p.state,
                                       .goal = goal,
                                       .onTakeCheck = [takeCheck, goal] { if (takeCheck) takeCheck(goal); },
                                       .onOpenSyllabus = [openGoal, goal] { if (openGoal) openGoal(goal); },
                                       .onOpenGoals = [open] { if (open) open("goals"); },
                                       .onBuildPlan = [open] { if (open) open("planProposal"); },
                                       .onRevise = [revise] { if (revise) revise(std::nullopt); }});
  };
  // Without a goal the frame shows alone, and nothing is asked of the service.
  table["planProposal"] = [](const PanelProps& p) -> ui::El {
    if (!p.goal || p.goal->id == 0) return nullptr;
    auto open = p.open;
    auto goTo = p.goTo;
    // Accepting a plan moves to "today" through goTo, while setting the time opens "goals" through
    // open.
    return desk::planProposalOverlay({.palette = p.palette,
                                      .state = p.state,
                                      .goal = *p.goal,
                                      .onAccepted = [goTo] { if (goTo) goTo("today"); },
                                      .onSetTime = [open] { if (open) open("goals"); }});
  };
}

}  // namespace plumo::canvas
