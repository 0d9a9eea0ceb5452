// The tutor's board beside the lesson: a part of its own that listens to the state hub, so the
// board's many changes (every drawing tick) rebuild only the board, never the lesson page.
#pragma once

#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

// Nothing while the hub's whiteboard is hidden. `state` outlives the element.
ui::El lessonSideBoard(app::AppState& state);

}  // namespace plumo::desk
