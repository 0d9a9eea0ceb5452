/*
 * Changes a vector of window names whose last entry is on top; opening "none" on an empty stack
 * adds nothing.
 */
#include "velmara/shell/window_stack.h"

namespace plumo::canvas {

void WindowStack::open(const std::string& window) {
  if (window != current()) stack_.push_back(window);
}

void WindowStack::goTo(const std::string& window) {
  stack_.clear();
  stack_.push_back(window);
}

bool WindowStack::back() {
  if (stack_.empty()) return false;
  stack_.pop_back();
  return true;
}

}  // namespace plumo::canvas
