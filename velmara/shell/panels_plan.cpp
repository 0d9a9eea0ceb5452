// The shell's panels for today, the week review, to-dos and alerts.
#include "app/state/app_state.h"
#include "desk/notifications/notifications.h"
#include "desk/plan/plan_windows.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

void addPlanPanels(PanelFactories& table) {
  table["today"] = [](const PanelProps& p) {
    auto openBlock = p.openBlock;
    auto closeDay = p.closeDay;
    // The goal id goes in unchecked, so this overlay is built even when it is 0.
    desk::TodayOverlayProps t{.palette = p.palette, .state = p.state, .goalId = p.goalId};
    t.onBuildPlan = p.buildPlan;
    t.onWholePlan = p.wholePlan;
    t.onSomethingCameUp = p.somethingCameUp;
    t.onLastWeek = p.lastWeek;
    // This handler and the next are set only when the shell supplies the callback; otherwise they
    // keep the overlay's default. Of the plan block only the kind and topic id go on, which is
    // what the shell's routing decides by.
    if (openBlock) t.onOpenBlock = [openBlock](const app::DremaPlanBlock& b) { openBlock(b.kind, b.topicId); };
    if (closeDay) t.onCloseDay = closeDay;
    return desk::todayOverlay(std::move(t));
  };
  table["weekReview"] = [](const PanelProps& p) -> ui::El {
    // Without a goal there is no week to look back on: the frame shows alone.
    if (p.goalId == 0) return nullptr;
    auto revise = p.openRevise;
    // The student's instruction is moved into the revise callback and becomes the focus of the
    // revise window.
    return desk::weekReviewOverlay({.palette = p.palette,
                                    .state = p.state,
                                    .goalId = p.goalId,
                                    .onChangePlan = [revise](std::string instruction) {
                                      if (revise) revise(std::move(instruction));
                                    }});
  };
  table["todos"] = [](const PanelProps& p) {
    auto open = p.open;
    // A goal and a task are handed over whole to the shell's callbacks, which need more than a
    // window name to open the right thing.
    return desk::todosOverlay({.palette = p.palette,
                               .state = p.state,
                               .onOpenGoal = p.openGoalAnalytics,
                               .onOpenTask = p.openGoalTask,
                               .onManageGoals = [open] {
                                 if (open) open("goals");
                               }});
  };
  table["alerts"] = [](const PanelProps& p) {
    auto open = p.open;
    // Makes one handler per window name. The inner closure keeps the bare pointer and not a copy
    // of the text, so pass only string literals or other text that outlives the panel.
    auto opener = [open](const char* window) -> std::function<void()> {
      return [open, window] {
        if (open) open(window);
      };
    };
    auto signIn = p.signIn;
    app::AppState* state = p.state;
    return desk::notificationsOverlay({.palette = p.palette,
                                       .state = p.state,
                                       .onOpenExam = opener("exam"),
                                       .onOpenLesson = p.openLesson,
                                       .onOpenDiagnostic = opener("diagnostic"),
                                       .onOpenTutor = opener("tutor"),
                                       .onOpenTodos = opener("todos"),
                                       .onSignIn = [signIn, state] {
                                         // Notifications are reloaded as the sign-in's follow-up,
                                         // and only when there is a state to hold them.
                                         if (signIn) signIn([state] {
                                           if (state) (void)state->reloadNotifications();
                                         });
                                       }});
  };
}

}  // namespace plumo::canvas
