/*
 * Keeps a tree of ATK objects matched to a flat list of semantic nodes. Each sync walks the list
 * level by level, reuses the item of a node it already knows, makes or drops items for the rest,
 * and tells readers what changed. An item owns its children and one reference to its ATK object,
 * while the object points back at the item. The ATK callbacks answer from the item's copy of the
 * node, or as defunct once that pointer is null. Positions, native fields and actions are asked of
 * the tree's host.
 */
#include "runner/accessibility/atk_tree.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "ui/semantic_tree.h"

namespace plumo::runner {

// Holds a copy of its node, so callbacks do not depend on the list passed to sync. The parent,
// tree and siblings pointers do not own anything.
struct AtkTree::Item {
  ui::SemanticNode node;
  AtkObject* atk = nullptr;
  Item* parent = nullptr;
  AtkTree* tree = nullptr;
  // The list that holds this item: the parent's children, or the tree's top list. It is used to
  // find the item's index and a field's caption.
  std::vector<std::unique_ptr<Item>>* siblings = nullptr;
  std::vector<std::unique_ptr<Item>> children;
  ~Item();
};

}  // namespace plumo::runner

using plumo::runner::AtkTree;

// One semantic node as an ATK object. It outlives its item when a reader still holds it; from
// then on it is defunct.
struct PlumoNodeAccessible {
  AtkObject parent;
  // Not owned. The item clears it on destruction, since a reader's reference can keep this object
  // alive longer.
  AtkTree::Item* item;
};
struct PlumoNodeAccessibleClass {
  AtkObjectClass parent_class;
};
// A text node: the same, with its words through AtkText.
struct PlumoTextAccessible {
  PlumoNodeAccessible parent;
};
struct PlumoTextAccessibleClass {
  PlumoNodeAccessibleClass parent_class;
};

static void plumoComponentInit(AtkComponentIface* iface);
static void plumoActionInit(AtkActionIface* iface);
static void plumoTextInit(AtkTextIface* iface);

// The text type derives from the node type, so it inherits the component and action interfaces and
// adds only text.
G_DEFINE_TYPE_WITH_CODE(PlumoNodeAccessible, plumo_node_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, plumoComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, plumoActionInit))
G_DEFINE_TYPE_WITH_CODE(PlumoTextAccessible, plumo_text_accessible, plumo_node_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, plumoTextInit))

namespace {

// Null means a foreign or a defunct object, and callers must handle it. Text objects pass the
// check because their type derives from the node type.
AtkTree::Item* itemOf(gpointer obj) {
  return G_TYPE_CHECK_INSTANCE_TYPE(obj, plumo_node_accessible_get_type())
             ? reinterpret_cast<PlumoNodeAccessible*>(obj)->item
             : nullptr;
}

// The order must match kActionNames, and the length the loop in actionAt, because an index into
// one is used in the other.
constexpr plumo::ui::SemanticAction kActions[] = {plumo::ui::kSemanticActivate, plumo::ui::kSemanticIncrease,
                                                  plumo::ui::kSemanticDecrease, plumo::ui::kSemanticScroll};
constexpr const char* kActionNames[] = {"click", "increase", "decrease", "scroll"};

// The i-th action an item offers, as an index into kActions, or -1.
int actionAt(const AtkTree::Item* it, int i) {
  if (!it || i < 0) return -1;
  // Counts only the actions whose bit is set. With activate and scroll offered, i = 1 passes over
  // activate, falls to 0 and returns 3, which is "scroll".
  for (int k = 0; k < 4; ++k)
    if ((it->node.actions & kActions[k]) && i-- == 0) return k;
  return -1;
}

// States that map one to one onto ATK. Disabled is not here, because it stands for the absence of
// two ATK states and is handled apart.
const std::vector<std::pair<uint32_t, AtkStateType>> kStates = {
    {plumo::ui::kSemanticSelected, ATK_STATE_SELECTED}, {plumo::ui::kSemanticChecked, ATK_STATE_CHECKED},
    {plumo::ui::kSemanticFocused, ATK_STATE_FOCUSED},   {plumo::ui::kSemanticFocusable, ATK_STATE_FOCUSABLE},
    {plumo::ui::kSemanticCheckable, ATK_STATE_CHECKABLE}};

}  // namespace

static gint nodeChildren(AtkObject* obj) {
  auto* it = itemOf(obj);
  return it ? gint(it->children.size()) : 0;
}

// Returns a new reference for the caller. For a text field this may be the native widget's
// accessible instead of the item's own object.
static AtkObject* nodeRefChild(AtkObject* obj, gint i) {
  auto* it = itemOf(obj);
  if (!it || i < 0 || size_t(i) >= it->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(AtkTree::objectFor(*it->children[size_t(i)])));
}

static gint nodeIndexInParent(AtkObject* obj) {
  auto* it = itemOf(obj);
  if (!it || !it->siblings) return -1;
  for (size_t i = 0; i < it->siblings->size(); ++i)
    if ((*it->siblings)[i].get() == it) return gint(i);
  return -1;
}

// The pointer leads into the item's own string, so it holds only until the label changes or the
// item goes.
static const gchar* nodeName(AtkObject* obj) {
  auto* it = itemOf(obj);
  return it ? it->node.label.c_str() : "";
}

static const gchar* nodeDescription(AtkObject* obj) {
  auto* it = itemOf(obj);
  return it ? it->node.value.c_str() : "";
}

// Builds a new set that the caller owns. A defunct object reports that one state and nothing else.
static AtkStateSet* nodeStates(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  auto* it = itemOf(obj);
  if (!it) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (!(it->node.states & plumo::ui::kSemanticDisabled)) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  for (auto [bit, state] : kStates)
    if (it->node.states & bit) atk_state_set_add_state(set, state);
  // Selectable is reported only together with selected, since the nodes carry no separate bit for
  // it.
  if (it->node.states & plumo::ui::kSemanticSelected) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  // Every control a reader can press is a Tab stop.
  if ((it->node.actions & (plumo::ui::kSemanticActivate | plumo::ui::kSemanticIncrease)) &&
      !(it->node.states & plumo::ui::kSemanticDisabled))
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  return set;
}

static void plumo_node_accessible_class_init(PlumoNodeAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = nodeChildren;
  atk->ref_child = nodeRefChild;
  atk->get_index_in_parent = nodeIndexInParent;
  atk->get_name = nodeName;
  atk->get_description = nodeDescription;
  atk->ref_state_set = nodeStates;
}
static void plumo_node_accessible_init(PlumoNodeAccessible* self) { self->item = nullptr; }
static void plumo_text_accessible_class_init(PlumoTextAccessibleClass*) {}
static void plumo_text_accessible_init(PlumoTextAccessible*) {}

static void plumoComponentInit(AtkComponentIface* iface) {
  // Node rectangles share the area's coordinates. Relative to the parent, a node at 120,80 in a
  // parent at 100,50 gives 20,30; a top node keeps its own position. Otherwise the host's origin
  // is added. A defunct object reports all zeros.
  iface->get_extents = [](AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
    *x = *y = *w = *h = 0;
    auto* it = itemOf(c);
    if (!it) return;
    plumo::ui::Rect r = it->node.rect;
    plumo::ui::Point o = coords == ATK_XY_PARENT
                             ? (it->parent ? plumo::ui::Point{-it->parent->node.rect.x, -it->parent->node.rect.y}
                                           : plumo::ui::Point{})
                             : it->tree->host().origin(coords);
    *x = gint(std::lround(o.x + r.x));
    *y = gint(std::lround(o.y + r.y));
    *w = gint(std::lround(r.width));
    *h = gint(std::lround(r.height));
  };
}

static void plumoActionInit(AtkActionIface* iface) {
  iface->get_n_actions = [](AtkAction* a) -> gint {
    // Actions are numbered without gaps, so the first index that finds none is the count.
    gint n = 0;
    while (actionAt(itemOf(a), n) >= 0) ++n;
    return n;
  };
  iface->get_name = [](AtkAction* a, gint i) -> const gchar* {
    int k = actionAt(itemOf(a), i);
    return k < 0 ? nullptr : kActionNames[k];
  };
  // TRUE means the action was handed to the host, not that it has been carried out; the host may
  // run it later.
  iface->do_action = [](AtkAction* a, gint i) -> gboolean {
    auto* it = itemOf(a);
    int k = actionAt(it, i);
    if (k < 0) return FALSE;
    it->tree->host().perform(it->node.source, kActions[k]);
    return TRUE;
  };
}

static void plumoTextInit(AtkTextIface* iface) {
  // Offsets count characters, not bytes: in "né!" the range 1 to 2 is "é", two bytes long. A
  // negative or too large end means the end of the text. The end is settled first so that start
  // has a valid range to be clamped to; a start beyond it gives an empty string. The caller frees
  // the result.
  iface->get_text = [](AtkText* t, gint start, gint end) -> gchar* {
    auto* it = itemOf(t);
    const char* s = it ? it->node.label.c_str() : "";
    glong count = g_utf8_strlen(s, -1);
    if (end < 0 || end > count) end = gint(count);
    start = std::clamp<gint>(start, 0, end);
    const char* a = g_utf8_offset_to_pointer(s, start);
    const char* b = g_utf8_offset_to_pointer(s, end);
    return g_strndup(a, gsize(b - a));
  };
  iface->get_character_count = [](AtkText* t) -> gint {
    auto* it = itemOf(t);
    return it ? gint(g_utf8_strlen(it->node.label.c_str(), -1)) : 0;
  };
  iface->get_character_at_offset = [](AtkText* t, gint offset) -> gunichar {
    auto* it = itemOf(t);
    // The bounds are checked first because walking to an offset past the end would read beyond the
    // string.
    if (!it || offset < 0 || offset >= g_utf8_strlen(it->node.label.c_str(), -1)) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(it->node.label.c_str(), offset));
  };
  // The text is a label without a caret or a selection, so both answers are fixed at zero.
  iface->get_caret_offset = [](AtkText*) -> gint { return 0; };
  iface->get_n_selections = [](AtkText*) -> gint { return 0; };
}

namespace plumo::runner {

// Children go first. The back pointer is cleared before the reference is dropped, so an object
// that a reader still holds turns defunct instead of pointing at freed memory.
AtkTree::Item::~Item() {
  children.clear();
  if (!atk) return;
  reinterpret_cast<PlumoNodeAccessible*>(atk)->item = nullptr;
  g_object_unref(atk);
}

// The role name picks a base role, with panel for unknown names; then states and actions refine
// it. A checkable button becomes a toggle button, a checkable panel or list item a radio button,
// and a panel that can be activated a list item.
AtkRole atkRoleOf(const ui::SemanticNode& n) {
  static const std::unordered_map<std::string, AtkRole> roles = {
      {"button", ATK_ROLE_PUSH_BUTTON},   {"toggleButton", ATK_ROLE_TOGGLE_BUTTON}, {"text", ATK_ROLE_LABEL},
      {"heading", ATK_ROLE_HEADING},      {"textField", ATK_ROLE_ENTRY},            {"field", ATK_ROLE_ENTRY},
      {"image", ATK_ROLE_IMAGE},          {"avatar", ATK_ROLE_IMAGE},               {"dialog", ATK_ROLE_DIALOG},
      {"sheet", ATK_ROLE_DIALOG},         {"list", ATK_ROLE_LIST},                  {"listItem", ATK_ROLE_LIST_ITEM},
      {"option", ATK_ROLE_LIST_ITEM},     {"slider", ATK_ROLE_SLIDER},              {"menu", ATK_ROLE_MENU},
      {"menuItem", ATK_ROLE_MENU_ITEM},   {"link", ATK_ROLE_LINK},                  {"progress", ATK_ROLE_PROGRESS_BAR},
      {"tooltip", ATK_ROLE_TOOL_TIP},     {"snackBar", ATK_ROLE_NOTIFICATION},      {"status", ATK_ROLE_STATUSBAR},
      {"badge", ATK_ROLE_LABEL},          {"tab", ATK_ROLE_PAGE_TAB},               {"toggle", ATK_ROLE_TOGGLE_BUTTON},
      {"switch", ATK_ROLE_TOGGLE_BUTTON}, {"radio", ATK_ROLE_RADIO_BUTTON},      {"canvas", ATK_ROLE_CANVAS}};
  auto it = roles.find(n.role);
  AtkRole r = it == roles.end() ? ATK_ROLE_PANEL : it->second;
  const bool checkable = (n.states & (ui::kSemanticCheckable | ui::kSemanticChecked)) != 0;
  if (r == ATK_ROLE_PUSH_BUTTON && checkable) return ATK_ROLE_TOGGLE_BUTTON;
  if (r == ATK_ROLE_PANEL || r == ATK_ROLE_LIST_ITEM) {
    // A choice among its siblings (a colour, a width, a pill); else a card or row one opens.
    if (checkable) return ATK_ROLE_RADIO_BUTTON;
    if (n.actions & ui::kSemanticActivate) return ATK_ROLE_LIST_ITEM;
  }
  return r;
}

AtkTree::AtkTree(AtkObject* container, Host& host) : container_(container), host_(host) {}

// Drops the items without any signals, unlike clear(), which tells readers first.
AtkTree::~AtkTree() { top_.clear(); }

// The pointer is borrowed; null for an index out of range.
AtkObject* AtkTree::child(int i) const { return i >= 0 && size_t(i) < top_.size() ? objectFor(*top_[size_t(i)]) : nullptr; }

// A text field is represented by its native widget's accessible when the host has one, so readers
// meet the real entry. The result is borrowed either way.
AtkObject* AtkTree::objectFor(const Item& it) {
  if (it.node.role == "textField")
    if (AtkObject* native = it.tree->host().nativeField(it.node.source)) {
      // Only a missing name is filled in, so a name the widget already has is kept.
      const gchar* name = atk_object_get_name(native);
      if (!name || !*name) atk_object_set_name(native, fieldLabel(it).c_str());
      return native;
    }
  return it.atk;
}

std::string AtkTree::fieldLabel(const Item& it) {
  // The words just before the field (its caption), else what it asks for.
  std::string out;
  // Each non-empty text or heading replaces the one before, and the walk stops at the field. After
  // "Account" and then "Name" the field is called "Name"; siblings of other roles in between do
  // not reset it.
  if (it.siblings)
    for (const auto& s : *it.siblings) {
      if (s.get() == &it) break;
      if ((s->node.role == "text" || s->node.role == "heading") && !s->node.label.empty()) out = s->node.label;
    }
  return out.empty() ? it.node.label : out;
}

AtkObject* AtkTree::parentObject(Item* parent) const { return parent ? parent->atk : container_; }

// Signals run from the last index down, so each index is right for a reader that drops children as
// it hears of them. The items are freed only after all signals, so the objects sent are still
// live.
void AtkTree::clear() {
  for (size_t i = top_.size(); i-- > 0;) {
    AtkObject* obj = top_[i]->atk;
    g_signal_emit_by_name(container_, "children-changed::remove", gint(i), obj);
  }
  top_.clear();
}

// The nodes lie in a flat list with each parent before its subtree. The silent flag holds back
// only notices of children added, removed or gone defunct; changes to a kept node are still
// reported.
void AtkTree::sync(const std::vector<ui::SemanticNode>& nodes, bool announce) {
  silent_ = !announce;
  syncChildren(nullptr, top_, nodes, 0, uint32_t(nodes.size()));
  silent_ = false;
}

namespace {

// The role is part of a node's identity because it decides the GObject type, which cannot change
// after creation. A node whose role changes therefore gets a new object.
bool same(const ui::SemanticNode& a, const ui::SemanticNode& b) { return a.source == b.source && a.role == b.role; }

}  // namespace

// Brings one level in line with the nodes in the range from..to, then does the same for each
// child's subtree.
void AtkTree::syncChildren(Item* parent, std::vector<std::unique_ptr<Item>>& items,
                           const std::vector<ui::SemanticNode>& nodes, uint32_t from, uint32_t to) {
  if (from >= to && items.empty()) return;  // a leaf, as most nodes are
  const bool announce = !silent_;
  std::vector<uint32_t> kids;
  // Steps over whole subtrees to collect the direct children only. If node 0's subtree ends at 3,
  // the range 0 to 4 gives the children 0 and 3.
  for (uint32_t i = from; i < to; i = ui::SemanticTree::endOf(nodes, i)) kids.push_back(i);

  // Each value is stored before its notice goes out, so a reader that asks back at once gets the
  // new one. Source and role need no copying, since matched nodes agree on both.
  auto update = [&](Item& it, const ui::SemanticNode& n) {
    if (it.node.label != n.label) {
      it.node.label = n.label;
      g_object_notify(G_OBJECT(it.atk), "accessible-name");
    }
    if (it.node.value != n.value) {
      it.node.value = n.value;
      g_object_notify(G_OBJECT(it.atk), "accessible-description");
    }
    if (it.node.states != n.states) {
      uint32_t was = it.node.states;
      it.node.states = n.states;
      // The exclusive or leaves just the bits that differ, so unchanged states cause no notice.
      for (auto [bit, state] : kStates)
        if ((was ^ n.states) & bit) atk_object_notify_state_change(it.atk, state, (n.states & bit) != 0);
      // One disabled bit stands for two ATK states with the opposite sense.
      if ((was ^ n.states) & ui::kSemanticDisabled) {
        bool on = !(n.states & ui::kSemanticDisabled);
        atk_object_notify_state_change(it.atk, ATK_STATE_ENABLED, on);
        atk_object_notify_state_change(it.atk, ATK_STATE_SENSITIVE, on);
      }
    }
    // These change without a notice; readers get the new values when they next ask.
    it.node.rect = n.rect;
    it.node.actions = n.actions;
    it.node.end = n.end;
    // A choice's kind can follow its state (a swatch row with no selected colour is plain buttons).
    if (AtkRole role = atkRoleOf(it.node); role != it.atk->role) {
      it.atk->role = role;
      g_object_notify(G_OBJECT(it.atk), "accessible-role");
    }
  };
  // Makes the item and its object but leaves the children empty for a later syncChildren call. The
  // reference from g_object_new belongs to the item.
  auto make = [&](const ui::SemanticNode& n) {
    auto it = std::make_unique<Item>();
    it->node = n;
    it->parent = parent;
    it->tree = this;
    it->siblings = &items;
    GType type = n.role == "text" || n.role == "heading" ? plumo_text_accessible_get_type()
                                                         : plumo_node_accessible_get_type();
    it->atk = ATK_OBJECT(g_object_new(type, nullptr));
    reinterpret_cast<PlumoNodeAccessible*>(it->atk)->item = it.get();
    it->atk->role = atkRoleOf(n);
    atk_object_set_parent(it->atk, parentObject(parent));
    return it;
  };

  // The common frame: the same nodes as before, in the same order.
  bool sameOrder = kids.size() == items.size();
  // Compares by position, so an unchanged level needs no lookup table and keeps all its items in
  // place.
  for (size_t k = 0; sameOrder && k < kids.size(); ++k) sameOrder = same(items[k]->node, nodes[kids[k]]);
  if (sameOrder) {
    for (size_t k = 0; k < kids.size(); ++k) {
      const ui::SemanticNode& n = nodes[kids[k]];
      update(*items[k], n);
      syncChildren(items[k].get(), items[k]->children, nodes, kids[k] + 1, ui::SemanticTree::endOf(nodes, kids[k]));
    }
    return;
  }

  // One source can appear in several nodes, so each maps to a list of old positions.
  std::unordered_map<const ui::Node*, std::vector<size_t>> bySource;
  for (size_t j = 0; j < items.size(); ++j) bySource[items[j]->node.source].push_back(j);
  std::vector<std::unique_ptr<Item>> next(kids.size());
  std::vector<bool> fresh(kids.size(), false);
  for (size_t k = 0; k < kids.size(); ++k) {
    const ui::SemanticNode& n = nodes[kids[k]];
    auto found = bySource.find(n.source);
    if (found != bySource.end()) {
      for (size_t& j : found->second) {
        // An old item can be claimed once. The marker is tested first, because it is not a valid
        // index into items.
        if (j == SIZE_MAX || !items[j] || !same(items[j]->node, n)) continue;
        next[k] = std::move(items[j]);
        j = SIZE_MAX;
        break;
      }
    }
    if (!next[k]) next[k] = make(n), fresh[k] = true;
  }
  // Gone: last first, so each index is where the child still is.
  for (size_t j = items.size(); j-- > 0;) {
    // An empty slot is an item that was carried over to the new list, so only unclaimed ones are
    // reported and destroyed.
    if (!items[j]) continue;
    if (announce) {
      g_signal_emit_by_name(parentObject(parent), "children-changed::remove", gint(j), items[j]->atk);
      atk_object_notify_state_change(items[j]->atk, ATK_STATE_DEFUNCT, TRUE);
    }
    items.erase(items.begin() + std::ptrdiff_t(j));
  }
  // The contents are replaced but the vector object stays the same, so its address remains good as
  // the siblings pointer.
  items = std::move(next);
  for (size_t k = 0; k < kids.size(); ++k) {
    Item& it = *items[k];
    it.siblings = &items;
    if (fresh[k]) {
      // A new node's subtree is new too: readers ask for it when they hear of the node.
      bool was = std::exchange(silent_, true);
      syncChildren(&it, it.children, nodes, kids[k] + 1, ui::SemanticTree::endOf(nodes, kids[k]));
      silent_ = was;
      // Sent once the item is in its final place with its subtree filled, so a reader that follows
      // the signal finds all of it. With A, B, C becoming A, D, C, readers hear of B removed at 1
      // and then D added at 1.
      if (announce) g_signal_emit_by_name(parentObject(parent), "children-changed::add", gint(k), it.atk);
    } else {
      // A kept item that only changed position is updated without an add or remove signal.
      update(it, nodes[kids[k]]);
      syncChildren(&it, it.children, nodes, kids[k] + 1, ui::SemanticTree::endOf(nodes, kids[k]));
    }
  }
}

}  // namespace plumo::runner
