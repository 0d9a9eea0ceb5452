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
constexpr uint32_t kKeyTab = 0xff09, kKeyIsoLeftTab = 0xfe20, kKeyEscape = 0xff1b, kKeyReturn = 0xff0d;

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

class FocusManager {
 public:
  explicit FocusManager(UiRoot& root) : root_(root) {}
  bool dispatch(const KeyEvent& e);
  void requestFocus(Node* n);  // a node made by focusable(), or its descendant
  void unfocus();
  Node* focused() const;
  std::string focusedLabel() const;
  // Moves focus to the next (or previous) focusable node in tree order, wrapping around.
  void next(bool backwards = false);
  void forget(Node* n);
  void noteAutofocus(FocusNode* n) { pendingAutofocus_ = n; }
  void applyAutofocus();

 private:
  std::vector<FocusNode*> order() const;
  void setFocus(FocusNode* n);
  UiRoot& root_;
  FocusNode* focused_ = nullptr;
  FocusNode* pendingAutofocus_ = nullptr;
};

}  // namespace plumo::ui
