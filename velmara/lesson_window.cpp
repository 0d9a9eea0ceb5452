/*
 * Copies a table of window panels and adds a "lesson" entry whose factory turns the shell's panel
 * values into the lesson overlay's callbacks.
 */
#include "velmara/lesson_window.h"

#include "app/state/app_state.h"
#include "desk/lesson/lesson_overlay.h"

namespace plumo::app {

std::shared_ptr<const canvas::PanelFactories> withLessonWindow(std::shared_ptr<const canvas::PanelFactories> base) {
  // A copy, because the base is shared and const. A null base gives a table with the lesson alone,
  // and a "lesson" entry already there is replaced.
  auto table = std::make_shared<canvas::PanelFactories>(base ? *base : canvas::PanelFactories{});
  (*table)["lesson"] = [](const canvas::PanelProps& p) {
    AppState* state = p.state;
    auto signIn = p.signIn;
    auto open = p.open;
    return desk::lessonOverlay(
        {.palette = p.palette,
         .state = state,
         .onBack = p.close,
         .onOpenTutor =
             [open] {
               if (open) open("tutor");
             },
         .onSignIn =
             [signIn, state] {
               if (signIn) signIn([state] {
                 if (state) (void)state->reloadLesson();
               });
             },
         // Over the lesson: closing the desk comes back to it.
         .onOpenDesk =
             [open] {
               if (open) open("desk");
             },
         .takePhoto = p.takePhoto});
  };
  return table;
}

}  // namespace plumo::app
