// The app as a screen reader sees it: its frame's nodes read over AT-SPI, with their role, name,
// screen rectangle, states and actions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEventListener AtspiEventListener;

namespace plumo::journey {

struct Node {
  int depth = 0;
  std::string role, name, description;
  int x = 0, y = 0, width = 0, height = 0;  // screen coordinates
  bool focused = false, selected = false, checked = false, enabled = true, showing = true, focusable = false;
  std::vector<std::string> actions;
  std::string text;  // the text interface's contents, when the node has one

  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
  bool has(const std::string& action) const;
};

// One read of the whole tree, in depth-first order (the frame first).
using Tree = std::vector<Node>;

std::string describe(const Tree& tree);

class Accessibility {
 public:
  // Connects to the accessibility bus of the current DISPLAY and DBUS_SESSION_BUS_ADDRESS.
  Accessibility();
  ~Accessibility();

  // Waits (bounded) until the process `pid` shows a frame on the bus.
  bool attach(pid_t pid, std::chrono::milliseconds limit);
  // The frame's nodes now; empty when the tree changed under the read more than a few times.
  Tree read();
  // Reads until `match` finds a node, within `limit`.
  std::optional<Node> waitFor(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit);
  // Reads until no node matches, within `limit`.
  bool waitGone(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit);
  // Runs the named action of the first node that `match` finds.
  bool act(const std::function<bool(const Node&)>& match, const std::string& action);
  // From now on, notes the names readers are told changed (object:property-change:accessible-name).
  void listenToNames();
  // Waits (bounded) until a name announced since listenToNames satisfies `match`.
  bool heardName(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit);

 private:
  AtspiAccessible* app_ = nullptr;
  pid_t pid_ = -1;
  AtspiEventListener* names_ = nullptr;
  std::vector<std::string> heard_;
};

// Matchers.
std::function<bool(const Node&)> named(std::string role, std::string name);
std::function<bool(const Node&)> nameStarts(std::string role, std::string prefix);
std::function<bool(const Node&)> anyNamed(std::string name);

}  // namespace plumo::journey
