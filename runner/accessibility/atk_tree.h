// The element layer's semantic tree as ATK objects below a container (the drawing area's
// accessible). Each sync compares the new tree with the objects made last time, matched by the
// node that emitted them, and tells readers what changed with the ATK signals for it: children
// added and removed, names, descriptions and states changed. A frame that changed nothing says nothing.
#pragma once

#include <atk/atk.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/element.h"

namespace plumo::runner {

class AtkTree {
 public:
  struct Host {
    virtual ~Host() = default;
    // Where the root's 0,0 lies in the given coordinates (the screen, or the toplevel window).
    virtual ui::Point origin(AtkCoordType coords) = 0;
    // Runs an action of the node `source` emitted (later: a reader's call must return first).
    virtual void perform(const ui::Node* source, ui::SemanticAction action) = 0;
    // The accessible GTK gives the native widget placed for a text field node, or null.
    virtual AtkObject* nativeField(const ui::Node* /*source*/) { return nullptr; }
  };
  struct Item;

  AtkTree(AtkObject* container, Host& host);
  ~AtkTree();
  AtkTree(const AtkTree&) = delete;
  AtkTree& operator=(const AtkTree&) = delete;

  // `announce` false: the first build, before any reader has seen the container's children.
  void sync(const std::vector<ui::SemanticNode>& nodes, bool announce = true);
  void clear();
  int childCount() const { return int(top_.size()); }
  AtkObject* child(int i) const;  // not referenced
  // What readers are given for an item: its own object, or a text field's native accessible.
  static AtkObject* objectFor(const Item& it);
  // A native field with no name of its own is called by its caption.
  static std::string fieldLabel(const Item& it);
  AtkObject* container() const { return container_; }
  Host& host() const { return host_; }

 private:
  void syncChildren(Item* parent, std::vector<std::unique_ptr<Item>>& items, const std::vector<ui::SemanticNode>& nodes,
                    uint32_t from, uint32_t to);
  AtkObject* parentObject(Item* parent) const;

  AtkObject* container_;
  Host& host_;
  std::vector<std::unique_ptr<Item>> top_;
  bool silent_ = false;  // making a new node's subtree
};

// The ATK role readers are given for a role the element layer names.
AtkRole atkRoleOf(const ui::SemanticNode& n);

}  // namespace plumo::runner
