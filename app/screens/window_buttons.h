// The app's own window controls (minimise, maximise or restore, close) for a window without the
// system title bar, laid over the top-right corner of every root screen.
#pragma once

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::app {

inline constexpr const char* kWindowManagerChannel = "plumo/window_manager";

// Whether the app draws its own window chrome: always on this desktop.
constexpr bool isFramelessDesktop() { return true; }

// The buttons' place: 6 from the top and right edges, three 30 px circles each with 4 px on its left.
inline constexpr double kWindowButtonsMargin = 6, kWindowButtonSize = 30, kWindowButtonGap = 4;
// The top-right corner they take, measured from those edges. The chrome of a screen keeps out of it,
// or it would lie under the buttons.
inline constexpr ui::Size kWindowButtonsCorner{kWindowButtonsMargin + 3 * (kWindowButtonGap + kWindowButtonSize),
                                               kWindowButtonsMargin + kWindowButtonSize};
// How far from the right edge chrome in the top band ends: the corner's width when the buttons are drawn.
constexpr double windowButtonsReserve() { return isFramelessDesktop() ? kWindowButtonsCorner.width : 0; }

// The row of three round buttons. Between its first frame and its removal it listens to the window
// manager's "maximize" / "unmaximize" events, so the middle button follows the window whatever
// maximised it.
ui::El windowButtons();

// `content` filling the view, with the window buttons 6 px from its top and right edges above it
// when the desktop is frameless.
ui::El withWindowButtons(ui::El content);

}  // namespace plumo::app
