// Keyboard focus and key dispatch. Focusable elements are ordered as they appear in the tree;
// Tab and Shift+Tab walk that order. A key goes to the focused element, then bubbles through its
// ancestors' key handlers and shortcut maps; with nothing focused, the shortcut maps of the
// whole tree are tried, topmost layer first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/element.h"

namespace plumo::ui {

constexpr uint32_t kShift = 1, kCtrl = 4, kAlt = 8, kMeta = 0x10;
// The few GDK keyvals the layer itself acts on.
constexpr uint32_t kKeyTab = 0xff09, kKeyIsoLeftTab = 0xfe20, kKeyEscape = 0xff1b, kKeyReturn = 0xff0d,
                   kKeyKpEnter = 0xff8d, kKeySpace = 0x20, kKeyF6 = 0xffc3;

struct KeyEvent {
  bool down = true;
  bool repeat = false;  // a press of a key already held (auto-repeat)
  uint32_t keyval = 0;  // GDK keyval
  uint32_t modifiers = 0;
  std::string text{};  // UTF-8 typed text, if any
};

// A key with modifiers; letters match either case.
struct KeyCombo {
  uint32_t keyval = 0;
  uint32_t modifiers = 0;
  bool matches(const KeyEvent& e) const;
};
struct Shortcut {
  KeyCombo combo{};
  std::function<void()> action{};
};

using KeyHandler = std::function<bool(const KeyEvent&)>;  // true: handled
struct FocusProps {
  bool autofocus = false;
  bool focusable = true;  // false: only a key handler for its subtree
  KeyHandler onKey{};
  std::function<void(bool)> onFocusChange{};
  std::string debugLabel{};
  El child{};
};
El focusable(FocusProps p);
El shortcuts(std::vector<Shortcut> map, El child);

class FocusNode;
class FocusManager;
class InteractiveNode;
class SemanticTree;

// What focus asks of the tree it serves. The root owns focus and answers these, so focus needs
// none of the root's types.
class FocusHost {
 public:
  virtual ~FocusHost() = default;
  // The top of the tree: its children are the layers, the app first.
  virtual Node* top() const = 0;
  virtual void requestFrame() = 0;
  // Fills `tree` from the last layout.
  virtual void readSemantics(SemanticTree& tree) = 0;
  virtual void tap(InteractiveNode* target) = 0;
  virtual bool modalOnTop() const = 0;
  virtual bool dismissTop() = 0;
  // A node left the tree: everything of the root that points at it lets go.
  virtual void forget(Node* n) = 0;
};

// The focus of the tree a node is mounted in; the root that owns it answers.
FocusManager& focusOf(UiRoot& root);

// Tab stops are the focusable() nodes and every control a reader can press or step (the nodes
// the semantic tree offers an action on), in tree order, among what the top surface shows:
// nothing under a modal overlay, a pushed page or a window's cover. Enter and Space press the
// focused control, and Tab from a control moves on before any handler sees it (a canvas that
// takes Tab for itself does so only while it has the focus); F6 always moves on. When the focused control goes (its sheet closed), focus returns to the last
// one focused before it that is still shown.
class FocusManager {
 public:
  explicit FocusManager(FocusHost& host) : host_(host) {}
  bool dispatch(const KeyEvent& e);
  void requestFocus(Node* n);  // a node made by focusable(), or its descendant
  void unfocus();
  // The focused control, else the focused focusable() node.
  Node* focused() const;
  // The focused control (the node a semantic entry came from), or null.
  const Node* control() const { return control_; }
  std::string focusedLabel() const;
  // Moves focus to the next (or previous) stop in tree order, wrapping around.
  void next(bool backwards = false);
  void forget(Node* n);
  void noteAutofocus(FocusNode* n) { pendingAutofocus_ = n; }
  void applyAutofocus();
  // After a layout: a focused control that went hands focus back.
  void afterLayout();
  FocusHost& host() { return host_; }

 private:
  std::vector<Node*> order() const;
  void setFocus(FocusNode* n);
  void focusStop(Node* n);
  void settleControl();
  FocusHost& host_;
  FocusNode* focused_ = nullptr;
  const Node* control_ = nullptr;
  std::vector<const Node*> history_;  // controls focused before, oldest first
  FocusNode* pendingAutofocus_ = nullptr;
};

}  // namespace plumo::ui
