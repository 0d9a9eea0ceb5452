// The app root once start-up is done: the home screen under the window buttons, themed with the
// palette of the student's theme mode and accent, rebuilt whenever the state notifies.
#pragma once

#include "app/state/app_state.h"
#include "ui/element.h"

namespace plumo::app {

// `state` outlives the element. In the system theme mode the brightness follows GTK's settings
// (a preferred dark theme, or a theme named "…-dark" / "…:dark"); without them it is light.
ui::El plumoApp(AppState& state, ui::El home);

}  // namespace plumo::app
