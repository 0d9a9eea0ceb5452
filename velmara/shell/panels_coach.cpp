// The shell's panels for coach.
#include "app/state/app_state.h"
#include "desk/coach/coach_overlay.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

// Adds the "coach" builder to the table. It copies the callbacks and the state pointer out of the
// props, because the overlay's handlers run after the builder has returned and must not reach back
// through the reference it was given.
void addCoachPanels(PanelFactories& table) {
  table["coach"] = [](const PanelProps& p) {
    auto signIn = p.signIn;
    auto open = p.open;
    app::AppState* state = p.state;
    return desk::coachOverlay({.palette = p.palette,
                               .state = state,
                               .onClose = p.close,
                               .onSignIn = [signIn, state](std::string subject, std::string topic) {
                                 // The reload travels as the sign-in's follow-up, with copies of
                                 // the subject and topic, so it asks for the same questions later.
                                 if (signIn) signIn([state, subject, topic] {
                                   if (state) (void)state->reloadCoachQuestions(subject, topic);
                                 });
                               },
                               .onOpenTutor = [open] { if (open) open("tutor"); },
                               .takePhoto = p.takePhoto});
  };
}

}  // namespace plumo::canvas
