#include "app/screens/palette.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "ui/root.h"

namespace plumo::app {
namespace {

struct AccentPair {
  ui::Color accent, accentDeep;
};

// Indexed by ThemeAccent; marigold keeps the palette's own pair.
constexpr AccentPair kAccentPairs[] = {
    {}, {0xFF2FA79B, 0xFF1E837A}, {0xFFE0748B, 0xFFC2536A}, {0xFF9781DE, 0xFF7862C4}, {0xFF4C93D6, 0xFF2F72B4},
};

// Keeps the component nodes below that read its palette, so a new palette rebuilds exactly them.
// Pointers in the set are only followed after a walk of the live subtree has found them.
class ThemeNode : public ui::ComponentNode {
 public:
  void depend(ui::ComponentNode* n) {
    if (!dependants_.insert(n).second || dependants_.size() <= pruneAt_) return;
    dependants_ = liveAmong(dependants_);
    pruneAt_ = std::max<size_t>(64, 2 * dependants_.size());
  }

  void update(ui::El e) override {
    bool notify = static_cast<const PlumoTheme&>(*e).updateShouldNotify(el<PlumoTheme>());
    std::set<ui::ComponentNode*> readers;
    if (notify) readers.swap(dependants_);
    ComponentNode::update(std::move(e));
    if (!notify || root == nullptr) return;
    // Those rebuilt by this update have registered again and already read the new palette.
    for (ui::ComponentNode* n : liveAmong(readers)) {
      if (dependants_.count(n) != 0) continue;
      n->dirty = true;
      root->scheduleRebuild(n);
    }
  }

 protected:
  ui::Bounds measurePaintExtent() const override { return childrenExtent(); }

 private:
  std::set<ui::ComponentNode*> liveAmong(const std::set<ui::ComponentNode*>& candidates) const {
    std::set<ui::ComponentNode*> live;
    std::vector<const ui::Node*> todo{this};
    while (!todo.empty() && live.size() < candidates.size()) {
      const ui::Node* n = todo.back();
      todo.pop_back();
      for (const auto& ch : n->children) {
        auto* c = dynamic_cast<ui::ComponentNode*>(ch.get());
        if (c != nullptr && candidates.count(c) != 0) live.insert(c);
        todo.push_back(ch.get());
      }
    }
    return live;
  }

  std::set<ui::ComponentNode*> dependants_;
  size_t pruneAt_ = 64;
};

}  // namespace

const MockPalette& resolvePalette(Brightness brightness, ThemeAccent accent) {
  // Never cleared: screens hold references to these palettes.
  static std::map<std::pair<Brightness, ThemeAccent>, MockPalette> cache;
  const MockPalette& base = brightness == Brightness::dark ? darkPalette : lightPalette;
  if (accent == ThemeAccent::marigold) return base;
  auto [it, added] = cache.try_emplace({brightness, accent});
  if (added) {
    const AccentPair& pair = kAccentPairs[static_cast<size_t>(accent)];
    it->second = base.copyWith(pair.accent, pair.accentDeep);
  }
  return it->second;
}

std::unique_ptr<ui::Node> PlumoTheme::createNode() const { return std::make_unique<ThemeNode>(); }

const MockPalette& PlumoTheme::of(const ui::BuildContext& ctx) {
  for (ui::Node* n = ctx.node().parent; n != nullptr; n = n->parent) {
    if (auto* theme = dynamic_cast<ThemeNode*>(n)) {
      if (auto* reader = dynamic_cast<ui::ComponentNode*>(&ctx.node())) theme->depend(reader);
      return theme->el<PlumoTheme>().palette;
    }
  }
  return lightPalette;
}

}  // namespace plumo::app
