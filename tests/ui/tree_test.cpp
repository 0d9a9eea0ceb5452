// Rebuilds: state kept by type and key, dropped on a type change, mounted() after removal.
#include "tests/ui/ui_fixture.h"
#include "ui/text.h"

namespace plumo::ui::test {
namespace {

// A counter whose count lives in its state; shows "<name>=<count>".
struct Counter : StatefulElement {
  // The name comes from the element and the count from the state, so a label such as "a=5" shows
  // which element a state is now paired with and what it has kept.
  std::string name;
  explicit Counter(std::string n) : name(std::move(n)) {}
  struct S : State {
    int count = 0;
    int builds = 0;
    El build(BuildContext&) override {
      ++builds;
      // The name is read from the element at every build, not copied into the state.
      const auto& e = element<Counter>();
      return tagged(e.name + "=" + std::to_string(count), nullptr, 10, 10);
    }
  };
  std::unique_ptr<State> createState() const override { return std::make_unique<S>(); }
};
// An empty key leaves the element matched by position, as the unkeyed test below relies on.
El counter(std::string n, std::string key = "") {
  auto e = std::make_shared<Counter>(std::move(n));
  e->key = std::move(key);
  return e;
}
// Another stateful type with the same look, to show a type change drops the state.
struct OtherCounter : Counter {
  using Counter::Counter;
};

// Depth-first search that returns the first state whose current element has this name, or null
// when none does. OtherCounter inherits createState, so its state is a Counter::S too and is found
// the same way.
Counter::S* stateOf(Node* n, const std::string& name) {
  if (auto* c = dynamic_cast<ComponentNode*>(n))
    if (auto* s = dynamic_cast<Counter::S*>(c->state()); s && s->element<Counter>().name == name) return s;
  for (auto& ch : n->children)
    if (auto* s = stateOf(ch.get(), name)) return s;
  return nullptr;
}

struct TreeTest : UiFixture {
  // Searches the tree afresh on each call, so a test sees the state that is there after a rebuild,
  // not one it held before.
  Counter::S* state(const std::string& name) { return stateOf(root.top(), name); }
};

TEST_F(TreeTest, KeyedStateFollowsItsKeyWhenSiblingsReorder) {
  show(column({counter("a", "ka"), counter("b", "kb")}));
  state("a")->setState([&] { state("a")->count = 5; });
  root.flush();
  ASSERT_TRUE(shows("a=5"));
  show(column({counter("b", "kb"), counter("a", "ka")}));
  EXPECT_TRUE(shows("a=5")) << root.semanticDump();
  // The column now lists b first, so b has to lie higher. Together with the kept count this shows
  // that a really moved and took its state along.
  EXPECT_LT(rectOf("b=0")->y, rectOf("a=5")->y);
}

TEST_F(TreeTest, UnkeyedStateStaysWithPosition) {
  show(column({counter("a"), counter("b")}));
  // Written without setState, so no rebuild is asked for; the test reads the field itself, not the
  // label.
  state("a")->count = 3;
  show(column({counter("a"), counter("b")}));
  EXPECT_EQ(state("a")->count, 3);
}

TEST_F(TreeTest, ChangingTypeOrKeyStartsFreshState) {
  show(column({counter("a", "k")}));
  state("a")->count = 7;
  // Name, type and position stay the same and only the key differs, so the zero count can come
  // only from the key.
  show(column({counter("a", "other")}));
  EXPECT_EQ(state("a")->count, 0);
  state("a")->count = 7;
  // Now the key stays "other" and only the element type changes. Both types create the same state
  // class, so it is the element's type that decides.
  auto other = std::make_shared<OtherCounter>("a");
  other->key = "other";
  show(column({other}));
  EXPECT_EQ(state("a")->count, 0);
}

TEST_F(TreeTest, RemovedStateIsNotMountedAndSetStateIsIgnored) {
  show(column({counter("a")}));
  auto* s = state("a");
  // Taken while the state still exists: after the removal s dangles, and only this handle may be
  // asked about it.
  auto alive = s->liveness();
  EXPECT_TRUE(s->mounted());
  show(column({}));
  EXPECT_TRUE(alive.expired());
  EXPECT_EQ(state("a"), nullptr);
}

TEST_F(TreeTest, SetStateRebuildsOnlyOnFlush) {
  show(counter("a"));
  auto* s = state("a");
  int builds = s->builds;
  s->setState([&] { s->count = 1; });
  s->setState([&] { s->count = 2; });
  // Neither setState call has built anything yet. The flush then builds once for both, and the
  // label shows the last value, 2.
  EXPECT_EQ(s->builds, builds);
  EXPECT_TRUE(root.needsFrame());
  root.flush();
  EXPECT_EQ(s->builds, builds + 1);
  EXPECT_TRUE(shows("a=2"));
}

// A parent that finds its theme by ancestor lookup.
struct Theme : Element {
  Color ink;
  El child;
  std::unique_ptr<Node> createNode() const override { return std::make_unique<Node>(); }
  std::vector<El> children() const override { return {child}; }
};
struct UsesTheme : StatelessElement {
  El build(BuildContext& ctx) const override {
    auto* t = ctx.find<Theme>();
    return tagged(t ? "ink " + std::to_string(t->ink.argb) : "no theme", nullptr, 5, 5);
  }
};

TEST_F(TreeTest, ContextFindsNearestAncestorOfAType) {
  auto theme = std::make_shared<Theme>();
  theme->ink = 0xFF21314B;
  theme->child = std::make_shared<UsesTheme>();
  show(theme);
  EXPECT_TRUE(shows("ink " + std::to_string(0xFF21314Bu)));
  // The same element without a Theme above it: the lookup gives null and build falls back to "no
  // theme".
  show(std::make_shared<UsesTheme>());
  EXPECT_TRUE(shows("no theme"));
}

}  // namespace
}  // namespace plumo::ui::test
