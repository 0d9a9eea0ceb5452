// The shell's panels for exam.
#include "app/state/app_state.h"
#include "desk/exam/exam_overlay.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

// Adds the "exam" builder, which wires the overlay's handlers to the shell's callbacks. An unset
// callback makes its handler do nothing.
void addExamPanels(PanelFactories& table) {
  table["exam"] = [](const PanelProps& p) {
    app::AppState* state = p.state;
    auto signIn = p.signIn;
    auto open = p.open;
    return desk::examOverlay({.palette = p.palette, .state = state, .onClose = p.close,
                              .onSignIn = [signIn, state](std::optional<std::string> subject) {
                                if (!signIn) return;
                                // The subject is captured by value because the reload runs later;
                                // an absent subject is passed on as absent.
                                signIn([state, subject] {
                                  if (state) (void)state->reloadExamQuestions(subject);
                                });
                              },
                              .onOpenCoach = [open] { if (open) open("coach"); }});
  };
}

}  // namespace plumo::canvas
