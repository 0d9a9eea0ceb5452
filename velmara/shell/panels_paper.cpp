// The shell's panels for papers and diagnostic.
#include "app/state/app_state.h"
#include "desk/exam/diagnostic_overlay.h"
#include "desk/exam/papers_overlay.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

// Adds the builders for "papers" and "diagnostic". Both copy what their handlers need out of the
// props, and both hand the sign-in a follow-up that reloads their own data.
void addPaperPanels(PanelFactories& table) {
  table["papers"] = [](const PanelProps& p) {
    auto signIn = p.signIn;
    auto open = p.open;
    app::AppState* state = p.state;
    // Going back is the shell's close, passed on as it is; the coach and the exam are opened by
    // name through the shell's open callback.
    return desk::papersOverlay({.palette = p.palette,
                                .state = state,
                                .onBack = p.close,
                                .onSignIn = [signIn, state] {
                                  if (signIn) signIn([state] {
                                    // The state is tested inside the follow-up as well, since a
                                    // bare shell builds this panel with a null state.
                                    if (state) (void)state->reloadPapers();
                                  });
                                },
                                .onOpenCoach = [open] { if (open) open("coach"); },
                                .onOpenExam = [open] { if (open) open("exam"); }});
  };
  table["diagnostic"] = [](const PanelProps& p) {
    auto signIn = p.signIn;
    app::AppState* state = p.state;
    // Finishing the diagnostic closes the window through the same callback that serves as "back"
    // for the papers.
    return desk::diagnosticOverlay({.palette = p.palette,
                                    .onDone = p.close,
                                    .state = state,
                                    .onSignIn = [signIn, state] {
                                      if (signIn) signIn([state] {
                                        if (state) (void)state->reloadDiagnostic();
                                      });
                                    }});
  };
}

}  // namespace plumo::canvas
