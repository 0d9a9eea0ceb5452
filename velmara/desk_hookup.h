// The home shell's desk hooks bound to the state hub: its loaders, lesson targets and the tutor.
#pragma once

#include "app/state/app_state.h"
#include "velmara/shell/desk_hooks.h"

namespace plumo::app {

// The hooks read and call `state`, which outlives the shell.
canvas::DeskHooks deskHooksFor(AppState& state);

}  // namespace plumo::app
