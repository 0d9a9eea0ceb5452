/*
 * Decides which node holds keyboard focus and where each key goes. Focus has two forms, a
 * focusable() node and a control found through the semantic tree, and the control wins when both
 * are set. dispatch first applies pending autofocus and settles a control that has gone, then
 * tries pressing, moving focus, handlers up the ancestors or shortcut maps, and Escape. Control
 * pointers can outlive their nodes, so dispatch has them looked up in a newly read tree before
 * following one.
 */
#include "ui/focus.h"

#include <algorithm>
#include <unordered_set>

#include "ui/input.h"
#include "ui/props_element.h"
#include "ui/overlay.h"
#include "ui/semantic_tree.h"

namespace plumo::ui {

namespace {
uint32_t lowerAscii(uint32_t k) { return (k >= 'A' && k <= 'Z') ? k + 32 : k; }
constexpr uint32_t kModMask = kShift | kCtrl | kAlt | kMeta;
}  // namespace

// Modifiers must be equal, not just present: a combo with kCtrl (4) refuses kCtrl | kShift (5).
// Event bits outside kModMask are ignored, and releases never match.
bool KeyCombo::matches(const KeyEvent& e) const {
  return e.down && lowerAscii(e.keyval) == lowerAscii(keyval) && (e.modifiers & kModMask) == modifiers;
}

class FocusNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const FocusProps& p() const { return propsOf<FocusProps>(*this); }
  // Only noted here, since the tree is still being built; a later mount replaces an earlier one,
  // so the last autofocus wins.
  void mount() override {
    if (p().autofocus && root) focusOf(*root).noteAutofocus(this);
  }
  void unmount() override {
    if (root) focusOf(*root).host().forget(this);
  }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    size_t at = out.size();
    Node::semantics(out, origin);
    if (out.size() <= at || !p().focusable) return;
    // The node emits no entry of its own, so the first entry of its subtree carries the flags.
    out[at].states |= kSemanticFocusable;
    if (root && focusOf(*root).focused() == this) out[at].states |= kSemanticFocused;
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

void collectShortcuts(Node* n, std::vector<ShortcutNode*>& out) {
  if (auto* s = dynamic_cast<ShortcutNode*>(n)) out.push_back(s);
  for (auto& c : n->children) collectShortcuts(c.get(), out);
}
}  // namespace

El focusable(FocusProps p) { return makeElement<FocusProps, FocusNode>(std::move(p)); }
El shortcuts(std::vector<Shortcut> map, El child) {
  return makeElement<ShortcutProps, ShortcutNode>({std::move(map), std::move(child)});
}

namespace {

constexpr uint32_t kOperable = kSemanticActivate | kSemanticIncrease | kSemanticDecrease;
constexpr size_t kHistoryLimit = 32;

// What the semantic tree shows now: the nodes its entries came from, and the controls among them.
struct Shown {
  std::unordered_set<const Node*> sources, controls;
  explicit Shown(FocusHost& host) {
    SemanticTree tree;
    host.readSemantics(tree);
    for (const SemanticNode& n : tree.nodes()) {
      sources.insert(n.source);
      if ((n.actions & kOperable) && !(n.states & kSemanticDisabled)) controls.insert(n.source);
    }
  }
};

// Climbs from n to see whether it passes the last child of the top node, which is the topmost
// layer. The top node itself is in no layer and gives false.
bool inTopLayer(FocusHost& host, const Node* n) {
  Node* top = host.top();
  if (!top || top->children.empty()) return false;
  for (const Node* layer = top->children.back().get(); n; n = n->parent)
    if (n == layer) return true;
  return false;
}

// A handler's subtree is on the top surface when something it shows is in the tree, or, showing
// nothing to readers, when it lies in the top layer. A canvas under a window's cover is not.
bool onTopSurface(FocusHost& host, Node* n, const Shown& shown) {
  std::vector<SemanticNode> raw;
  n->semantics(raw, {});
  if (raw.empty()) return inTopLayer(host, n);
  return std::any_of(raw.begin(), raw.end(), [&](const SemanticNode& r) { return shown.sources.count(r.source) > 0; });
}

// The control a focusable() node wraps as its own face (its first node is one), or null.
const Node* faceOf(Node* f, const Shown& shown) {
  std::vector<SemanticNode> raw;
  f->semantics(raw, {});
  return !raw.empty() && shown.controls.count(raw[0].source) ? raw[0].source : nullptr;
}

// Visits parents before children, which gives tree order. face is handed down the subtree so that
// the wrapped control is not listed again; a nested focusable() that is a stop replaces it for its
// own descendants.
void collectStops(FocusHost& host, Node* n, const Shown& shown, std::vector<Node*>& out, const Node* face = nullptr) {
  if (auto* f = dynamic_cast<FocusNode*>(n); f && f->p().focusable && onTopSurface(host, f, shown)) {
    out.push_back(f);
    face = faceOf(f, shown);  // one stop for the two
  } else if (shown.controls.count(n) && n != face) {
    out.push_back(n);
  }
  for (auto& c : n->children) collectStops(host, c.get(), shown, out, face);
}

// Auto-repeat is refused so that holding Enter presses once. Shift is allowed.
bool presses(const KeyEvent& e) {
  return e.down && !e.repeat && !(e.modifiers & (kCtrl | kAlt | kMeta)) &&
         (e.keyval == kKeyReturn || e.keyval == kKeyKpEnter || e.keyval == kKeySpace);
}

}  // namespace

std::vector<Node*> FocusManager::order() const {
  std::vector<Node*> out;
  if (Node* top = host_.top()) collectStops(host_, top, Shown(host_), out);
  return out;
}

// focused_ changes before the callbacks, so both see the new focus; the old node hears first.
void FocusManager::setFocus(FocusNode* n) {
  if (n == focused_) return;
  FocusNode* old = std::exchange(focused_, n);
  if (old)
    if (auto& f = old->p().onFocusChange) f(false);
  if (n)
    if (auto& f = n->p().onFocusChange) f(true);
  host_.requestFrame();
}

void FocusManager::focusStop(Node* n) {
  if (auto* f = dynamic_cast<FocusNode*>(n)) {
    if (control_) history_.push_back(control_);
    control_ = nullptr;
    setFocus(f);
    return;
  }
  if (n == control_) return;
  if (control_) history_.push_back(control_);
  if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
  control_ = n;
  host_.requestFrame();
}

void FocusManager::settleControl() {
  if (!control_ && history_.empty()) return;
  Shown shown(host_);
  if (control_ && shown.controls.count(control_)) return;
  if (control_) history_.push_back(control_);  // it may come back (its window reopens)
  control_ = nullptr;
  // Back to what was focused before the control that went: the button that opened its sheet.
  for (size_t i = history_.size(); i-- > 0;) {
    if (!shown.controls.count(history_[i])) continue;
    control_ = history_[i];
    // With history [A, B, C] and only A and B shown, B becomes the control and the history shrinks
    // to [A].
    history_.resize(i);
    host_.requestFrame();
    return;
  }
}

void FocusManager::requestFocus(Node* n) {
  for (; n; n = n->parent)
    if (auto* f = dynamic_cast<FocusNode*>(n); f && f->p().focusable) return focusStop(f);
}

void FocusManager::unfocus() {
  control_ = nullptr;
  // Otherwise settleControl would bring an earlier control back after the next layout.
  history_.clear();
  setFocus(nullptr);
}
Node* FocusManager::focused() const { return control_ ? const_cast<Node*>(control_) : focused_; }
std::string FocusManager::focusedLabel() const { return focused_ && !control_ ? focused_->p().debugLabel : ""; }

void FocusManager::next(bool backwards) {
  auto all = order();
  if (all.empty()) return unfocus();
  Node* now = focused();
  auto it = std::find(all.begin(), all.end(), now);
  // A focus outside the list starts at an end: with 3 stops, forward gives -1 + 1 = 0 and backward
  // 0 - 1 wraps to 2. Adding n before the last % is needed because % keeps a negative sign.
  long i = it == all.end() ? (backwards ? 0 : -1) : long(it - all.begin());
  long n = long(all.size());
  focusStop(all[size_t(((i + (backwards ? -1 : 1)) % n + n) % n)]);
}

// Makes no onFocusChange call, as the node is leaving. control_ is left to settleControl, which
// finds it missing from the tree.
void FocusManager::forget(Node* n) {
  if (focused_ == n) focused_ = nullptr;
  if (pendingAutofocus_ == n) pendingAutofocus_ = nullptr;
}

void FocusManager::applyAutofocus() {
  if (pendingAutofocus_) setFocus(std::exchange(pendingAutofocus_, nullptr));
}

void FocusManager::afterLayout() { settleControl(); }

bool FocusManager::dispatch(const KeyEvent& e) {
  applyAutofocus();
  settleControl();
  if (presses(e) && (control_ || focused_)) {
    const Node* pressed = control_ ? control_ : faceOf(focused_, Shown(host_));
    if (InteractiveNode* target = pressed ? tapTargetOf(*pressed) : nullptr) {  // alive: checked against the fresh tree
      host_.tap(target);
      return true;
    }
  }
  const bool tab = e.down && (e.keyval == kKeyTab || e.keyval == kKeyIsoLeftTab);
  // Tab from a focusable() node is not taken here: its handlers get the first chance, and the move
  // happens further down.
  if ((tab && control_) || (e.down && e.keyval == kKeyF6)) {
    next(e.keyval == kKeyIsoLeftTab || (e.modifiers & kShift));
    return true;
  }
  Node* from = focused();
  // Keys go where the student sees focus: not to a node under a modal overlay or a window's cover.
  if (from && !inTopLayer(host_, from) && host_.modalOnTop()) from = nullptr;
  if (from) {
    std::optional<Shown> shown;
    for (Node* n = from; n; n = n->parent) {
      auto* f = dynamic_cast<FocusNode*>(n);
      auto* s = dynamic_cast<ShortcutNode*>(n);
      if (!(f && f->p().onKey) && !s) continue;
      if (!shown) shown.emplace(host_);
      if (!onTopSurface(host_, n, *shown)) continue;
      // No node is of both types, so a FocusNode that gets this far has onKey set. Releases are
      // passed to it as well.
      if (f && f->p().onKey(e)) return true;
      if (s && s->handle(e)) return true;
    }
  } else if (Node* top = host_.top()) {
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it) {
      std::vector<ShortcutNode*> maps;
      collectShortcuts(it->get(), maps);
      for (auto* s : maps)
        if (s->handle(e)) return true;
      // Layers below a modal one must not see the key.
      if (it == top->children.rbegin() && host_.modalOnTop()) break;
    }
  }
  if (tab) {
    next(e.keyval == kKeyIsoLeftTab || (e.modifiers & kShift));
    return true;
  }
  if (e.down && e.keyval == kKeyEscape && host_.dismissTop()) return true;
  return false;
}

}  // namespace plumo::ui
