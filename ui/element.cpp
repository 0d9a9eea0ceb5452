/*
 * Keeps a tree of retained nodes in step with newly built elements and gives nodes their default
 * layout, painting, hit testing and coordinate mapping. setState marks a component dirty and
 * schedules it with the root; its rebuild passes one built child to syncChildren, which updates
 * reusable nodes, inflates new ones and destroys the leftovers, recursing down the tree. Paint
 * extents are combined using child offsets, so they have to be refreshed after layout and before
 * the default paint reads them.
 */
#include "ui/element.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <typeinfo>

#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::ui {

UiRoot& BuildContext::root() const { return *node_->root; }
Rect BuildContext::rect() const { return node_->rectInRoot(); }

bool canUpdate(const Element& a, const Element& b) { return typeid(a) == typeid(b) && a.key == b.key; }

const Node* findByKey(const Node* n, const std::string& key) {
  if (n == nullptr) return nullptr;
  if (n->element && n->element->key == key) return n;
  for (const auto& c : n->children)
    if (const Node* hit = findByKey(c.get(), key)) return hit;
  return nullptr;
}

// Children all get the same constraints and lie at the origin, on top of each other. Width and
// height are maximised separately: children of 40x10 and 20x30 ask for 40x30 before the final
// constrain.
Size Node::layout(const Constraints& c) {
  Size s = c.smallest();
  for (auto& ch : children) {
    Size cs = layoutChild(*ch, c);
    ch->offset = {};
    s = {std::max(s.width, cs.width), std::max(s.height, cs.height)};
  }
  return c.constrain(s);
}

void Node::paintChild(cairo_t* cr, Node& child) {
  cairo_save(cr);
  cairo_translate(cr, child.offset.x, child.offset.y);
  child.paint(cr);
  cairo_restore(cr);
}

namespace {

// The clip in user space, one device pixel wider for filtering and rounding at its edges.
Bounds clipBounds(cairo_t* cr) {
  Bounds b;
  cairo_clip_extents(cr, &b.x0, &b.y0, &b.x1, &b.y1);
  double dx = 1, dy = 1;
  // At a scale of 2 the distance (1, 1) becomes (0.5, 0.5), so the bounds grow by 1 user unit. A
  // flip or rotation can make either part negative, hence abs.
  cairo_device_to_user_distance(cr, &dx, &dy);
  return b.inflated(std::abs(dx) + std::abs(dy));
}

}  // namespace

void Node::paint(cairo_t* cr) {
  if (children.empty()) return;
  Bounds clip = clipBounds(cr);
  for (auto& ch : children)
    if (ch->paintExtent.translated(ch->offset).overlaps(clip)) paintChild(cr, *ch);
}

void Node::updatePaintExtent() {
  for (auto& ch : children) ch->updatePaintExtent();
  paintExtent = measurePaintExtent();
}

Bounds Node::childrenExtent() const {
  Bounds b;
  for (auto& ch : children) b = b.united(ch->paintExtent.translated(ch->offset));
  return b;
}

Bounds Node::measurePaintExtent() const {
  // A plain node paints only its children; a subclass may paint anything.
  return typeid(*this) == typeid(Node) ? childrenExtent() : Bounds::unbounded();
}

Bounds ComponentNode::measurePaintExtent() const {
  return typeid(*this) == typeid(ComponentNode) ? childrenExtent() : Node::measurePaintExtent();
}

bool Node::hitChildren(HitResult& r, Point p) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if ((*it)->hitTest(r, (*it)->parentToLocal(p))) return true;
  }
  return false;
}

bool Node::hitTest(HitResult& r, Point p) {
  // The right and bottom edges are outside: with width 60, x = 59.9 can hit and x = 60 cannot.
  if (p.x < 0 || p.y < 0 || p.x >= size.width || p.y >= size.height) return false;
  return hitChildren(r, p);
}

void Node::semantics(std::vector<SemanticNode>& out, Point origin) {
  for (auto& ch : children) {
    size_t at = out.size();
    ch->semantics(out, origin + ch->offset);
    // A node that emits itself does so first; this names it when it did not say who it is.
    if (out.size() > at && !out[at].source) out[at].source = ch.get();
  }
}

Point Node::toRoot(Point local) const {
  for (const Node* n = this; n; n = n->parent) local = n->localToParent(local);
  return local;
}

Point Node::fromRoot(Point p) const {
  // parentToLocal expects a point in the parent's coordinates, so the mapping must start at the
  // top; the chain is gathered upwards and walked in reverse.
  std::vector<const Node*> chain;
  for (const Node* n = this; n; n = n->parent) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->parentToLocal(p);
  return p;
}

Rect Node::rectInRoot() const {
  Point o = toRoot({0, 0});
  return {o.x, o.y, size.width, size.height};
}

void Node::markNeedsPaint() {
  invalidateBoundaries(this);
  if (root) root->requestFrame();
}

void Node::update(El e) {
  element = std::move(e);
  syncFromElement();
}

std::unique_ptr<Node> Node::inflate(const El& e) {
  if (!e) throw std::invalid_argument("ui: a null element in a child list");
  auto n = e->createNode();
  n->element = e;
  n->parent = this;
  n->root = root;
  // mount may read the element and the root, as initState can through its context, so the links
  // come first. Syncing afterwards means initState runs before the first build.
  n->mount();
  n->syncFromElement();
  return n;
}

void Node::destroy(std::unique_ptr<Node>& n) {
  for (auto& ch : n->children) destroy(ch);
  n->unmount();
  n.reset();
}

void Node::syncFromElement() {
  if (auto view = element->childView()) {
    syncChildren(*view);
  } else {
    std::vector<El> els = element->children();
    syncChildren(els);
  }
}

void Node::syncChildren(std::span<const El> els) {
  // The common case: same count, nothing keyed, same types in the same places.
  if (els.size() == children.size()) {
    bool inPlace = true;
    for (size_t i = 0; inPlace && i < els.size(); ++i)
      inPlace = els[i] && els[i]->key.empty() && canUpdate(*children[i]->element, *els[i]);
    if (inPlace) {
      for (size_t i = 0; i < els.size(); ++i)
        if (children[i]->element != els[i]) children[i]->update(els[i]);
      return;
    }
  }
  std::map<std::pair<std::type_index, std::string>, std::unique_ptr<Node>> byKey;
  std::vector<std::unique_ptr<Node>> unkeyed;
  for (auto& ch : children) {
    if (!ch->element->key.empty()) {
      byKey[{std::type_index(typeid(*ch->element)), ch->element->key}] = std::move(ch);
    } else {
      unkeyed.push_back(std::move(ch));
    }
  }
  std::vector<std::unique_ptr<Node>> next;
  next.reserve(els.size());
  size_t pos = 0;
  for (const El& e : els) {
    if (!e) throw std::invalid_argument("ui: a null element in a child list");
    std::unique_ptr<Node> reuse;
    if (!e->key.empty()) {
      auto it = byKey.find({std::type_index(typeid(*e)), e->key});
      if (it != byKey.end()) reuse = std::move(it->second), byKey.erase(it);
    } else if (pos < unkeyed.size()) {
      // A type mismatch still uses up the position. Old [Text, Box] against new [Box, Box]: the
      // first Box gets a new node, the second reuses the old Box, and the old Text is destroyed
      // below.
      if (unkeyed[pos] && canUpdate(*unkeyed[pos]->element, *e)) reuse = std::move(unkeyed[pos]);
      ++pos;
    }
    if (reuse) {
      if (reuse->element != e) reuse->update(e);
      next.push_back(std::move(reuse));
    } else {
      next.push_back(inflate(e));
    }
  }
  // Whatever was not claimed goes only now, so new nodes have mounted before the old ones unmount.
  for (auto& [k, n] : byKey) destroy(n);
  for (auto& n : unkeyed)
    if (n) destroy(n);
  children = std::move(next);
}

std::unique_ptr<Node> StatelessElement::createNode() const { return std::make_unique<ComponentNode>(); }
std::unique_ptr<Node> StatefulElement::createNode() const { return std::make_unique<ComponentNode>(createState()); }

// Without a node, before mount or after unmount, fn is not run at all.
void State::setState(const std::function<void()>& fn) {
  if (!node_) return;
  if (fn) fn();
  node_->dirty = true;
  if (node_->root) node_->root->scheduleRebuild(node_);
}
UiRoot& State::root() const { return *node_->root; }
BuildContext State::context() const { return BuildContext(*node_); }
const Element* State::elementOf() const { return node_->element.get(); }

void ComponentNode::mount() {
  if (state_) {
    state_->node_ = this;
    state_->initState();
  }
}

// Order matters: the root drops its pointer first, dispose still has a node to read from, and only
// then do setState and the liveness tokens go dead.
void ComponentNode::unmount() {
  if (root) root->forget(this);
  if (state_) {
    state_->dispose();
    state_->node_ = nullptr;
    state_->alive_.reset();
  }
}

void ComponentNode::update(El e) {
  // element already holds the new description when didUpdate runs; old keeps the previous one
  // alive for the comparison.
  El old = std::exchange(element, std::move(e));
  if (state_) state_->didUpdate(*old);
  rebuild();
}

void ComponentNode::rebuild() {
  // Cleared before the build so that a setState made during it leaves the node dirty again.
  dirty = false;
  BuildContext ctx(*this);
  El built = state_ ? state_->build(ctx) : static_cast<const StatelessElement&>(*element).build(ctx);
  // A null result becomes an empty list, which destroys the previous child.
  syncChildren(std::span<const El>(&built, built ? 1 : 0));
  markNeedsPaint();
}

}  // namespace plumo::ui
