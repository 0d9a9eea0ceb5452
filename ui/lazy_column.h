// A vertically scrolling column built lazily, item by item, whose items may each have their own
// height: an item's height is learnt when it is first laid out (until then `estimatedExtent`
// stands for it), and only the items in view (plus one beyond each edge) are built. Wheel, drag
// and fling move it; a `ScrollController` can be shared as with `lazyList`.
#pragma once

#include <functional>
#include <memory>

#include "ui/scroll.h"

namespace plumo::ui {

struct LazyColumnProps {
  int itemCount = 0;
  std::function<El(int)> builder{};
  double estimatedExtent = 200;  // the height assumed for an item not laid out yet
  double spacing = 0;            // between neighbouring items
  Insets padding{};              // around all items
  std::shared_ptr<ScrollController> controller{};
};
El lazyColumn(LazyColumnProps p);

// The indices of the items the lazy column under `n` has built, in order (for tests); empty when
// there is none.
std::vector<int> lazyColumnBuiltItems(const Node& n);

}  // namespace plumo::ui
