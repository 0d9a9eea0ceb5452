#include "ui/focus.h"

#include <algorithm>

#include "ui/props_element.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::ui {

namespace {
uint32_t lowerAscii(uint32_t k) { return (k >= 'A' && k <= 'Z') ? k + 32 : k; }
constexpr uint32_t kModMask = kShift | kCtrl | kAlt | kMeta;
}  // namespace

bool KeyCombo::matches(const KeyEvent& e) const {
  return e.down && lowerAscii(e.keyval) == lowerAscii(keyval) && (e.modifiers & kModMask) == modifiers;
}

class FocusNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const FocusProps& p() const { return propsOf<FocusProps>(*this); }
  void mount() override {
    if (p().autofocus && root) root->focus().noteAutofocus(this);
  }
  void unmount() override {
    if (root) root->forget(this);
  }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    size_t at = out.size();
    Node::semantics(out, origin);
    if (out.size() <= at || !p().focusable) return;
    out[at].states |= kSemanticFocusable;
    if (root && root->focus().focused() == this) out[at].states |= kSemanticFocused;
  }
};

namespace {
struct ShortcutProps {
  std::vector<Shortcut> map;
  El child;
};
class ShortcutNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  bool handle(const KeyEvent& e) const {
    for (const auto& s : propsOf<ShortcutProps>(*this).map)
      if (s.combo.matches(e) && s.action) return s.action(), true;
    return false;
  }
};

void collect(Node* n, std::vector<FocusNode*>& out) {
  if (auto* f = dynamic_cast<FocusNode*>(n); f && f->p().focusable) out.push_back(f);
  for (auto& c : n->children) collect(c.get(), out);
}
void collectShortcuts(Node* n, std::vector<ShortcutNode*>& out) {
  if (auto* s = dynamic_cast<ShortcutNode*>(n)) out.push_back(s);
  for (auto& c : n->children) collectShortcuts(c.get(), out);
}
}  // namespace

El focusable(FocusProps p) { return makeElement<FocusProps, FocusNode>(std::move(p)); }
El shortcuts(std::vector<Shortcut> map, El child) {
  return makeElement<ShortcutProps, ShortcutNode>({std::move(map), std::move(child)});
}

std::vector<FocusNode*> FocusManager::order() const {
  std::vector<FocusNode*> out;
  if (Node* top = root_.top()) {
    // Only the topmost layer (page or modal overlay) takes focus.
    if (!top->children.empty()) collect(top->children.back().get(), out);
  }
  return out;
}

void FocusManager::setFocus(FocusNode* n) {
  if (n == focused_) return;
  FocusNode* old = std::exchange(focused_, n);
  if (old)
    if (auto& f = old->p().onFocusChange) f(false);
  if (n)
    if (auto& f = n->p().onFocusChange) f(true);
  root_.requestFrame();
}

void FocusManager::requestFocus(Node* n) {
  for (; n; n = n->parent)
    if (auto* f = dynamic_cast<FocusNode*>(n); f && f->p().focusable) return setFocus(f);
}

void FocusManager::unfocus() { setFocus(nullptr); }
Node* FocusManager::focused() const { return focused_; }
std::string FocusManager::focusedLabel() const { return focused_ ? focused_->p().debugLabel : ""; }

void FocusManager::next(bool backwards) {
  auto all = order();
  if (all.empty()) return setFocus(nullptr);
  auto it = std::find(all.begin(), all.end(), focused_);
  long i = it == all.end() ? (backwards ? 0 : -1) : long(it - all.begin());
  long n = long(all.size());
  setFocus(all[size_t(((i + (backwards ? -1 : 1)) % n + n) % n)]);
}

void FocusManager::forget(Node* n) {
  if (focused_ == n) focused_ = nullptr;
  if (pendingAutofocus_ == n) pendingAutofocus_ = nullptr;
}

void FocusManager::applyAutofocus() {
  if (pendingAutofocus_) setFocus(std::exchange(pendingAutofocus_, nullptr));
}

bool FocusManager::dispatch(const KeyEvent& e) {
  applyAutofocus();
  if (focused_) {
    for (Node* n = focused_; n; n = n->parent) {
      if (auto* f = dynamic_cast<FocusNode*>(n); f && f->p().onKey && f->p().onKey(e)) return true;
      if (auto* s = dynamic_cast<ShortcutNode*>(n); s && s->handle(e)) return true;
    }
  } else if (Node* top = root_.top()) {
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it) {
      std::vector<ShortcutNode*> maps;
      collectShortcuts(it->get(), maps);
      for (auto* s : maps)
        if (s->handle(e)) return true;
      if (it == top->children.rbegin() && root_.overlays().modalOnTop()) break;
    }
  }
  if (e.down && (e.keyval == kKeyTab || e.keyval == kKeyIsoLeftTab)) {
    next(e.keyval == kKeyIsoLeftTab || (e.modifiers & kShift));
    return true;
  }
  if (e.down && e.keyval == kKeyEscape && root_.overlays().dismissTop()) return true;
  return false;
}

}  // namespace plumo::ui
