// The accessible of the element layer's drawing area: the window's element tree for the
// desktop's screen readers, kept in step after each frame.
#pragma once

namespace plumo::runner {

// Gives drawing areas made by a ui::GtkHost this accessible (others keep a plain one). Call once
// after GTK is initialised and before any window is made.
void installAccessibility();

}  // namespace plumo::runner
