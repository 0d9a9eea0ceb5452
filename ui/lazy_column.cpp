#include "ui/lazy_column.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/scroll_viewport.h"

namespace plumo::ui {
namespace {

class LazyColumnNode : public ScrollViewportNode {
 public:
  const LazyColumnProps& p() const { return propsOf<LazyColumnProps>(*this); }
  void mount() override { bind(p().controller); }
  void syncFromElement() override {}  // items are built in layout, only those in view
  void update(El e) override {
    element = std::move(e);
    bind(p().controller);
    stale_ = true;  // the builder may give different items now
    heights_.resize(static_cast<size_t>(std::max(0, p().itemCount)), -1);
  }
  bool horizontal() const override { return false; }

  Size layout(const Constraints& c) override {
    const LazyColumnProps& lp = p();
    const int count = std::max(0, lp.itemCount);
    heights_.resize(static_cast<size_t>(count), -1);
    Size s = c.constrain(c.biggest());
    const double width = std::max(0.0, s.width - lp.padding.left - lp.padding.right);
    // The range in view depends on heights learnt by laying the items out: settle it in a few rounds.
    for (int round = 0; round < 4; ++round) {
      ctrl_->setExtents(s.height, contentExtent());
      auto [first, last] = rangeInView(s.height);
      if (first != first_ || last != last_ || stale_) {
        std::vector<El> els;
        if (stale_) items_.clear();
        // An item stays the element it was built as while it is in range, so its state is kept.
        std::map<int, El> kept;
        for (int i = first; i < last; ++i) {
          auto it = items_.find(i);
          El e = it != items_.end() ? it->second : keyed("item" + std::to_string(i), lp.builder(i));
          kept[i] = e;
          els.push_back(std::move(e));
        }
        items_ = std::move(kept);
        syncChildren(els);
        first_ = first, last_ = last, stale_ = false;
      }
      bool changed = false;
      for (int i = first; i < last; ++i) {
        Node& ch = *children[static_cast<size_t>(i - first)];
        Size cs = layoutChild(ch, Constraints{width, width, 0, kInfinity});
        if (heights_[static_cast<size_t>(i)] != cs.height) {
          heights_[static_cast<size_t>(i)] = cs.height;
          changed = true;
        }
      }
      if (!changed) break;
    }
    ctrl_->setExtents(s.height, contentExtent());
    const double off = ctrl_->offset();
    for (int i = first_; i < last_; ++i) {
      children[static_cast<size_t>(i - first_)]->offset = {lp.padding.left, top(i) - off};
    }
    return s;
  }

  const std::vector<int> builtItems() const {
    std::vector<int> out;
    for (int i = first_; i < last_; ++i) out.push_back(i);
    return out;
  }

 private:
  double extentOf(int i) const {
    double h = heights_[static_cast<size_t>(i)];
    return h >= 0 ? h : std::max(1.0, p().estimatedExtent);
  }
  double top(int i) const {
    double y = p().padding.top;
    for (int k = 0; k < i; ++k) y += extentOf(k) + p().spacing;
    return y;
  }
  double contentExtent() const {
    const int count = static_cast<int>(heights_.size());
    double total = p().padding.top + p().padding.bottom;
    for (int k = 0; k < count; ++k) total += extentOf(k) + (k + 1 < count ? p().spacing : 0);
    return total;
  }
  // The items meeting the view, and one more on each side so a short scroll finds them laid out.
  std::pair<int, int> rangeInView(double view) const {
    const int count = static_cast<int>(heights_.size());
    const double off = ctrl_->offset();
    int first = count, last = count;
    double y = p().padding.top;
    for (int k = 0; k < count; ++k) {
      double bottom = y + extentOf(k);
      if (first == count && bottom >= off) first = k;
      if (y > off + view) {
        last = k;
        break;
      }
      y = bottom + p().spacing;
    }
    first = std::max(0, std::min(first, count) - 1);
    last = std::min(count, last + 1);
    return {first, std::max(first, last)};
  }

  std::vector<double> heights_;  // -1: not laid out yet
  std::map<int, El> items_;      // the elements built for the items in range
  int first_ = 0, last_ = 0;
  bool stale_ = true;
};

}  // namespace

El lazyColumn(LazyColumnProps p) { return makeElement<LazyColumnProps, LazyColumnNode>(std::move(p)); }

std::vector<int> lazyColumnBuiltItems(const Node& n) {
  if (auto* l = dynamic_cast<const LazyColumnNode*>(&n)) return l->builtItems();
  for (const auto& c : n.children) {
    if (auto found = lazyColumnBuiltItems(*c); !found.empty()) return found;
  }
  return {};
}

}  // namespace plumo::ui
