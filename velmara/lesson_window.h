// The desk's "lesson" window: the lesson screen built on the shell's panel values.
#pragma once

#include <memory>

#include "velmara/shell/window_hosting.h"

namespace plumo::app {

// `base` with the lesson window's panel added.
std::shared_ptr<const canvas::PanelFactories> withLessonWindow(std::shared_ptr<const canvas::PanelFactories> base);

}  // namespace plumo::app
