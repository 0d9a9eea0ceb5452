// Elements and nodes. An Element is an immutable description that a build produces; a Node is
// the retained object that lays out, paints and hit-tests it. A rebuild hands new elements to
// existing nodes: a node is kept (with any state it holds) when the new element has the same
// type and key as the old one, otherwise it is unmounted and a fresh one made.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "ui/geometry.h"

namespace plumo::ui {

class Node;
class UiRoot;
class State;

class Element {
 public:
  virtual ~Element() = default;
  virtual std::unique_ptr<Node> createNode() const = 0;
  // The descriptions of this element's children (what the node reconciles against).
  virtual std::vector<std::shared_ptr<Element>> children() const { return {}; }
  // The same list as a view into this element, when it holds one (saves the copy); none otherwise.
  virtual std::optional<std::span<const std::shared_ptr<Element>>> childView() const { return std::nullopt; }

  std::string key;  // empty: matched by position among unkeyed siblings
};
using El = std::shared_ptr<Element>;

// Gives `e` a key and returns it, for inline use in child lists.
inline El keyed(std::string key, El e) {
  e->key = std::move(key);
  return e;
}

// How a node takes part in hit testing.
enum class HitBehavior {
  deferToChild,  // hit only where a child is hit
  opaque,        // hit anywhere inside; hides what lies beneath in a stack
  translucent,   // hit anywhere inside, but what lies beneath is tested too
};

struct HitEntry {
  Node* node;
  Point local;  // the pointer in the node's own coordinates
};
struct HitResult {
  std::vector<HitEntry> path;  // innermost first
  void add(Node* n, Point local) { path.push_back({n, local}); }
};

// What an accessibility reader may be told about a node and may ask of it (bit sets).
enum SemanticState : uint32_t {
  kSemanticSelected = 1, kSemanticChecked = 2, kSemanticDisabled = 4, kSemanticFocused = 8, kSemanticFocusable = 16,
  kSemanticCheckable = 32,
};
enum SemanticAction : uint32_t { kSemanticActivate = 1, kSemanticIncrease = 2, kSemanticDecrease = 4, kSemanticScroll = 8 };

// One line of the semantic dump: what a test or an accessibility reader sees. In the order nodes
// emit them (depth first), `end` makes the list a tree: the nodes emitted while this one's
// subtree was walked are its descendants.
struct SemanticNode {
  std::string role;
  std::string label;
  Rect rect;  // in root coordinates
  std::string value{};
  uint32_t states = 0;   // SemanticState bits
  uint32_t actions = 0;  // SemanticAction bits
  const Node* source = nullptr;  // the node that emitted it (an identity only: it may be gone)
  uint32_t end = 0;              // index past the last descendant; 0 for a leaf
};

class BuildContext {
 public:
  explicit BuildContext(Node& n) : node_(&n) {}
  Node& node() const { return *node_; }
  UiRoot& root() const;
  // The nearest ancestor element of type T (e.g. a theme), or null.
  template <class T>
  const T* find() const;
  // This element's rectangle in root coordinates after the last layout.
  Rect rect() const;

 private:
  Node* node_;
};

class Node {
 public:
  virtual ~Node() = default;
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Layout: pick a size within `c` and place the children (their `offset`).
  virtual Size layout(const Constraints& c);
  // Paints in local coordinates (origin at the top-left of this node).
  virtual void paint(cairo_t* cr);
  // `p` is in local coordinates. Returns true when the pointer is absorbed here.
  virtual bool hitTest(HitResult& r, Point p);
  virtual void semantics(std::vector<SemanticNode>& out, Point origin);
  // Maps a point in the parent's coordinates into this node's.
  virtual Point parentToLocal(Point p) const { return p - offset; }
  virtual Point localToParent(Point p) const { return p + offset; }

  // Applies a new description of the same type and key.
  virtual void update(El e);
  virtual void mount() {}
  virtual void unmount() {}
  // Brings the children in line with the current element.
  virtual void syncFromElement();

  Size layoutChild(Node& child, const Constraints& c) { return child.size = child.layout(c); }
  void paintChild(cairo_t* cr, Node& child);
  bool hitChildren(HitResult& r, Point p);  // topmost (last) child first
  Point toRoot(Point local) const;
  Point fromRoot(Point rootPoint) const;
  Rect rectInRoot() const;
  void markNeedsPaint();

  template <class T>
  const T& el() const {
    return static_cast<const T&>(*element);
  }

  El element;
  Node* parent = nullptr;
  UiRoot* root = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  Size size;
  Point offset;  // top-left in the parent's coordinates
  // Where this subtree may paint, in the parent's coordinates less `offset` (before any transform
  // the node applies). The default paint skips children whose extent lies outside the clip.
  Bounds paintExtent = Bounds::unbounded();
  // Recomputes paintExtent here and below; the root runs it after each layout.
  void updatePaintExtent();

 protected:
  // This node's paint extent from its children's. Unbounded unless the node type says where it
  // paints, so a type that paints by itself is never skipped; types that only paint their
  // children return childrenExtent().
  virtual Bounds measurePaintExtent() const;
  Bounds childrenExtent() const;
  // Reconciles `children` against `els` (keeps nodes by type and key).
  void syncChildren(std::span<const El> els);
  friend class UiRoot;
  friend class ComponentNode;
  std::unique_ptr<Node> inflate(const El& e);
  static void destroy(std::unique_ptr<Node>& n);
};

// True when a node built for `a` can take `b` as its new description.
bool canUpdate(const Element& a, const Element& b);

// The first node at or under `n` (depth first) whose element carries `key`; null when none.
const Node* findByKey(const Node* n, const std::string& key);
inline Node* findByKey(Node* n, const std::string& key) {
  return const_cast<Node*>(findByKey(static_cast<const Node*>(n), key));
}

// An element that builds other elements from its own fields.
class StatelessElement : public Element {
 public:
  virtual El build(BuildContext& ctx) const = 0;
  std::unique_ptr<Node> createNode() const override;
};

// An element whose State survives rebuilds while its type and key stay the same.
class StatefulElement : public Element {
 public:
  virtual std::unique_ptr<State> createState() const = 0;
  std::unique_ptr<Node> createNode() const override;
};

class ComponentNode;

class State {
 public:
  virtual ~State() = default;
  virtual void initState() {}
  virtual void didUpdate(const Element& /*old*/) {}
  virtual void dispose() {}
  virtual El build(BuildContext& ctx) = 0;

  // Runs fn and schedules a rebuild. Ignored once the state is disposed.
  void setState(const std::function<void()>& fn = {});
  bool mounted() const { return node_ != nullptr; }
  BuildContext context() const;
  UiRoot& root() const;
  template <class T>
  const T& element() const {
    return static_cast<const T&>(*elementOf());
  }
  // A token that expires when the state is disposed (for async work that outlives it).
  std::weak_ptr<void> liveness() const { return alive_; }

 private:
  friend class ComponentNode;
  const Element* elementOf() const;
  ComponentNode* node_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Shorthand for a stateful element whose state type is S.
template <class S>
class StatefulOf : public StatefulElement {
 public:
  std::unique_ptr<State> createState() const override { return std::make_unique<S>(); }
};

// The node of stateless and stateful elements: one built child.
class ComponentNode : public Node {
 public:
  explicit ComponentNode(std::unique_ptr<State> s = nullptr) : state_(std::move(s)) {}
  void mount() override;
  void unmount() override;
  void update(El e) override;
  void syncFromElement() override { rebuild(); }
  void rebuild();
  bool dirty = false;
  State* state() const { return state_.get(); }

 protected:
  Bounds measurePaintExtent() const override;

 private:
  std::unique_ptr<State> state_;
};

template <class T>
const T* BuildContext::find() const {
  for (Node* n = node_->parent; n; n = n->parent) {
    if (auto* t = dynamic_cast<const T*>(n->element.get())) return t;
  }
  return nullptr;
}

}  // namespace plumo::ui
