// A handle to wherever an element ends up in the tree: the host keeps the key, the element
// carries it (`withNodeKey`), and while that element is mounted the key reaches its node. Lets a
// screen find one rendered block (its rectangle, its first paragraph, a picture of it) without
// walking the tree by name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/text.h"

namespace plumo::ui {

class NodeKey {
 public:
  NodeKey();
  // Mounted in a root and laid out at least once.
  bool attached() const;
  // The node the carrying element is mounted as, or null.
  const Node* node() const;
  std::optional<Rect> rectInRoot() const;
  // The first laid-out text paragraph at or under the node, depth first, with its node.
  struct Paragraph {
    const Node* node = nullptr;
    LaidOutText text;
  };
  std::optional<Paragraph> firstTextParagraph() const;
  // The node's subtree painted at `ratio` pixels per unit, as PNG bytes; none when not attached
  // or the picture would be empty.
  std::optional<std::vector<uint8_t>> png(double ratio) const;

  bool operator==(const NodeKey& o) const { return slot_ == o.slot_; }

  struct Slot {
    Node* node = nullptr;
  };

 private:
  friend El withNodeKey(NodeKey key, El child);
  std::shared_ptr<Slot> slot_;
};

// `child` carrying `key`: the key reaches the child's node while it is mounted.
El withNodeKey(NodeKey key, El child);

}  // namespace plumo::ui

namespace plumo::ui {
// Keys by id, as a host hands them to the elements it shows.
using NodeKeyMap = std::map<std::string, NodeKey>;
}  // namespace plumo::ui
