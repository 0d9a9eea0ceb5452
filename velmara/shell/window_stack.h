// The home shell's stack of windows over the main surface: only the top one is built; closing
// it reveals the one below; an empty stack leaves the bare notebook.
#pragma once

#include <string>
#include <vector>

namespace plumo::canvas {

class WindowStack {
 public:
  explicit WindowStack(std::vector<std::string> initial = {}) : stack_(std::move(initial)) {}

  // The top window, or "none".
  std::string current() const { return stack_.empty() ? "none" : stack_.back(); }
  bool empty() const { return stack_.empty(); }
  const std::vector<std::string>& windows() const { return stack_; }

  // Pushes unless it is already on top (a deeper copy is pushed again).
  void open(const std::string& window);
  // Only this window, so closing it returns to the notebook.
  void goTo(const std::string& window);
  // Closes the top window; false when there was none.
  bool back();
  void closeAll() { stack_.clear(); }

 private:
  std::vector<std::string> stack_;
};

}  // namespace plumo::canvas
