// The app's own window controls (minimise, maximise or restore, close) for a window without the
// system title bar, laid over the top-right corner of every root screen.
#pragma once

#include "ui/element.h"

namespace plumo::app {

inline constexpr const char* kWindowManagerChannel = "plumo/window_manager";

// Whether the app draws its own window chrome: always on this desktop.
bool isFramelessDesktop();

// The row of three round buttons. Between its first frame and its removal it listens to the window
// manager's "maximize" / "unmaximize" events, so the middle button follows the window whatever
// maximised it.
ui::El windowButtons();

// `content` filling the view, with the window buttons 6 px from its top and right edges above it
// when the desktop is frameless.
ui::El withWindowButtons(ui::El content);

}  // namespace plumo::app
