// The ATK objects behind the drawing area, against the element tree they mirror: the signals a
// reader hears when buttons come, go and change names, and what it can ask of each object.
#include "runner/accessibility/atk_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_scheduler.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/semantic_tree.h"
#include "ui/text.h"

namespace plumo::runner {
namespace {

// Records the actions asked for without carrying them out, so a test can see what the tree passes
// on. The two origins differ, so extents worked out from the wrong one would not match.
struct FakeHost : AtkTree::Host {
  std::vector<std::pair<const ui::Node*, ui::SemanticAction>> calls;
  ui::Point origin(AtkCoordType coords) override { return coords == ATK_XY_SCREEN ? ui::Point{100, 50} : ui::Point{0, 20}; }
  void perform(const ui::Node* source, ui::SemanticAction a) override { calls.push_back({source, a}); }
};

// Keyed by its label: the same label is matched with the same element in the next content, while a
// new label makes a new element. taps may be null when a test doesn't count them.
ui::El button(const std::string& label, int* taps = nullptr) {
  ui::BoxProps b;
  b.width = 90;
  b.height = 30;
  b.semanticRole = "button";
  b.semanticLabel = label;
  return ui::keyed(label, ui::gestures({.behavior = ui::HitBehavior::opaque,
                                        .onTap = [taps](ui::Point) {
                                          if (taps) ++*taps;
                                        },
                                        .child = ui::box(std::move(b))}));
}

// Holds an element tree and the ATK objects that mirror it, with no window. show() brings both up
// to date; listen() records in heard the signals that later calls send. Members are built in the
// order written, so the clock exists before the root, and the container and host before the tree
// that takes them.
struct AtkTreeTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  FakeHost host;
  AtkObject* container = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
  AtkTree tree{container, host};
  ui::SemanticTree semantic;
  std::vector<std::string> heard;
  std::vector<gulong> handlers;
  std::vector<AtkObject*> watched;

  ~AtkTreeTest() override {
    // Goes first, as the handlers carry a pointer to this fixture and one of them may sit on the
    // container.
    unwatch();
    g_object_unref(container);
  }
  void unwatch() {
    for (size_t i = 0; i < handlers.size(); ++i) {
      // The reference taken in connect() keeps the object alive even after the tree has let go of
      // it, so disconnecting is still valid here.
      g_signal_handler_disconnect(watched[i], handlers[i]);
      g_object_unref(watched[i]);
    }
    handlers.clear();
    watched.clear();
  }
  void connect(AtkObject* obj, const char* signal, GCallback cb) {
    watched.push_back(ATK_OBJECT(g_object_ref(obj)));
    // The fixture travels as user data, since these callbacks are plain functions and can't
    // capture it. It arrives as their last parameter.
    handlers.push_back(g_signal_connect(obj, signal, cb, this));
  }
  // Listens to the container and to every object now below it.
  void listen() {
    // Drops the earlier handlers first, or each signal would be heard twice. Objects that appear
    // later aren't listened to until the next call.
    unwatch();
    // The + turns the lambda into a plain function pointer, which G_CALLBACK can cast. Its
    // parameters must match the signal's own, because the cast removes the compiler's check.
    connect(container, "children-changed::add", G_CALLBACK(+[](AtkObject*, guint i, gpointer child, AtkTreeTest* t) {
              t->heard.push_back("add " + std::to_string(i) + " " + atk_object_get_name(ATK_OBJECT(child)));
            }));
    connect(container, "children-changed::remove", G_CALLBACK(+[](AtkObject*, guint i, gpointer, AtkTreeTest* t) {
              t->heard.push_back("remove " + std::to_string(i));
            }));
    for (int i = 0; i < tree.childCount(); ++i) {
      connect(tree.child(i), "property-change::accessible-name",
              G_CALLBACK(+[](AtkObject* o, gpointer, AtkTreeTest* t) { t->heard.push_back(std::string("name ") + atk_object_get_name(o)); }));
      connect(tree.child(i), "state-change", G_CALLBACK(+[](AtkObject* o, const char* state, gboolean on, AtkTreeTest* t) {
                t->heard.push_back(std::string("state ") + atk_object_get_name(o) + " " + state + (on ? " on" : " off"));
              }));
    }
  }
  void show(std::vector<ui::El> buttons) {
    // The order matters: flush applies the new content, build reads the semantic nodes from the
    // result, and sync compares them with the ATK objects and sends the signals.
    root.setContent(ui::column(std::move(buttons)));
    root.flush();
    semantic.build(root);
    tree.sync(semantic.nodes());
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < tree.childCount(); ++i) {
      AtkObject* c = tree.child(i);
      out.push_back(atk_object_get_name(c));
      // Also checks on each call that every object knows its own index and parent, which must stay
      // right after adding or removing in the middle.
      EXPECT_EQ(atk_object_get_index_in_parent(c), i);
      EXPECT_EQ(atk_object_get_parent(c), container);
    }
    return out;
  }
};

TEST_F(AtkTreeTest, EachChangeGivesExactlyItsSignals) {
  root.resize({400, 300});
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    std::vector<std::string> heard;
  };
  // Each case starts from the tree the one before it left, so their order matters. Removing
  // Maximise from three gives its old index, 1, and then its object turns defunct while it can
  // still tell its name. Close moves from 2 to 1 without a signal.
  const std::vector<Case> cases = {
      {"unchanged", {"Minimise", "Maximise"}, {}},
      {"added", {"Minimise", "Maximise", "Close"}, {"add 2 Close"}},
      {"unchanged again", {"Minimise", "Maximise", "Close"}, {}},
      {"removed", {"Minimise", "Close"}, {"remove 1", "state Maximise defunct on"}},
      {"added in the middle", {"Minimise", "Maximise", "Close"}, {"add 1 Maximise"}},
  };
  auto build = [](const std::vector<std::string>& labels) {
    std::vector<ui::El> out;
    for (auto& l : labels) out.push_back(button(l));
    return out;
  };
  show(build({"Minimise", "Maximise"}));
  for (const Case& c : cases) {
    // Taken again for each case, because the objects below the container may have changed in the
    // one before.
    listen();
    heard.clear();
    show(build(c.labels));
    EXPECT_EQ(heard, c.heard) << c.what;
    EXPECT_EQ(names(), c.labels) << c.what;
  }
}

TEST_F(AtkTreeTest, ARelabelAndAStateChangeAreAnnouncedOnTheObjectItself) {
  root.resize({400, 300});
  auto labelled = [](const std::string& label, uint32_t states) {
    ui::BoxProps b;
    b.width = 90;
    b.height = 30;
    b.semanticRole = "button";
    b.semanticLabel = label;
    b.semanticStates = states;
    // The key stays "pen" whatever the label says. With button(), keyed by label, a new name would
    // be a new element instead of a renamed one.
    return ui::keyed("pen", ui::box(std::move(b)));
  };
  show({labelled("Pen", 0)});
  AtkObject* pen = tree.child(0);
  listen();
  show({labelled("Pencil", 0)});
  show({labelled("Pencil", ui::kSemanticSelected)});
  // Two syncs, one signal each: the first changes only the name, the second only the state.
  EXPECT_EQ(heard, (std::vector<std::string>{"name Pencil", "state Pencil selected on"}));
  EXPECT_EQ(tree.child(0), pen) << "the same object: readers keep their place";
  AtkStateSet* states = atk_object_ref_state_set(pen);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SELECTED));
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_ENABLED));
  g_object_unref(states);
}

TEST_F(AtkTreeTest, AFocusMoveIsAnnounced) {
  root.resize({400, 300});
  auto focusableButton = [](const std::string& label) { return ui::focusable({.child = button(label)}); };
  show({focusableButton("Pen"), focusableButton("Eraser")});
  root.focus().next();
  // Syncs the first focus move before listening, so that only the move from Pen to Eraser is
  // heard. The tree learns of a focus change at the next sync, hence another show() after each
  // next().
  show({focusableButton("Pen"), focusableButton("Eraser")});
  listen();
  root.focus().next();
  show({focusableButton("Pen"), focusableButton("Eraser")});
  EXPECT_EQ(heard, (std::vector<std::string>{"state Pen focused off", "state Eraser focused on"}));
}

TEST_F(AtkTreeTest, ObjectsGiveRolesExtentsTextAndAClickAction) {
  root.resize({400, 300});
  int taps = 0;
  show({ui::text("Page 3"), button("Close", &taps)});
  ASSERT_EQ(tree.childCount(), 2);
  AtkObject* label = tree.child(0);
  AtkObject* close = tree.child(1);
  EXPECT_EQ(atk_object_get_role(label), ATK_ROLE_LABEL);
  EXPECT_EQ(atk_object_get_role(close), ATK_ROLE_PUSH_BUTTON);

  ASSERT_TRUE(ATK_IS_TEXT(label));
  // An end of -1 means up to the end of the text. The string belongs to the caller and is freed
  // below.
  gchar* words = atk_text_get_text(ATK_TEXT(label), 0, -1);
  EXPECT_STREQ(words, "Page 3");
  g_free(words);
  EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(label)), 6);
  EXPECT_FALSE(ATK_IS_TEXT(close));

  // The semantic nodes and the tree's children run in the same order here, so node 1 is the Close
  // button.
  const ui::SemanticNode& node = semantic.nodes()[1];
  gint x, y, w, h;
  atk_component_get_extents(ATK_COMPONENT(close), &x, &y, &w, &h, ATK_XY_SCREEN);
  // 100 and 50 are the fake host's screen origin, added to the element's place within the root.
  EXPECT_EQ(x, 100 + int(node.rect.x));
  EXPECT_EQ(y, 50 + int(node.rect.y));
  EXPECT_EQ(w, 90);
  EXPECT_EQ(h, 30);

  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(close)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(close), 0), "click");
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(label)), 0);
  // This only reaches the fake host, so taps is still 0 afterwards. Carrying out the recorded call
  // by hand below shows that it leads to the button's onTap.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(close), 0));
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].first, node.source);
  EXPECT_TRUE(ui::performSemanticAction(root, host.calls[0].first, host.calls[0].second));
  EXPECT_EQ(taps, 1);
}

// An operable control gets a tap handler and a plain one does not. The cases below expect that
// difference as the focusable state.
ui::El control(const std::string& role, const std::string& label, uint32_t states, bool operable) {
  ui::BoxProps b;
  b.width = 30;
  b.height = 30;
  b.semanticRole = role;
  b.semanticLabel = label;
  b.semanticStates = states;
  ui::El box = ui::box(std::move(b));
  return operable ? ui::gestures({.onTap = [](ui::Point) {}, .child = box}) : box;
}

TEST_F(AtkTreeTest, EachControlKindHasItsRoleAndStates) {
  root.resize({400, 300});
  struct Case {
    const char* role;
    const char* label;
    uint32_t states;
    bool operable;
    AtkRole atk;
    bool enabled, checked, selected;
  };
  // State words within the role string count: "disabled" clears enabled and "selected" sets
  // selected. Checkable turns a button into a toggle button and makes selected count as checked
  // too, so the selected tab, which lacks it, is not checked. The canvas has no tap handler and
  // yet is enabled.
  const Case cases[] = {
      {"disabled button", "Redo", 0, false, ATK_ROLE_PUSH_BUTTON, false, false, false},
      {"button selected", "App", ui::kSemanticCheckable, true, ATK_ROLE_TOGGLE_BUTTON, true, true, true},
      {"button", "Chat", ui::kSemanticCheckable, true, ATK_ROLE_TOGGLE_BUTTON, true, false, false},
      {"selected swatch", "Black", ui::kSemanticCheckable, true, ATK_ROLE_RADIO_BUTTON, true, true, true},
      {"swatch", "Red", ui::kSemanticCheckable, true, ATK_ROLE_RADIO_BUTTON, true, false, false},
      {"tab selected", "Week", 0, true, ATK_ROLE_PAGE_TAB, true, false, true},
      {"notebook open", "Scratchpad", 0, true, ATK_ROLE_LIST_ITEM, true, false, false},
      {"canvas", "Scratchpad, page 2 of 3", 0, false, ATK_ROLE_CANVAS, true, false, false},
  };
  std::vector<ui::El> shown;
  for (const Case& c : cases) shown.push_back(control(c.role, c.label, c.states, c.operable));
  show(std::move(shown));
  ASSERT_EQ(tree.childCount(), int(std::size(cases)));
  for (int i = 0; i < tree.childCount(); ++i) {
    const Case& c = cases[i];
    AtkObject* obj = tree.child(i);
    EXPECT_STREQ(atk_object_get_name(obj), c.label);
    EXPECT_EQ(atk_object_get_role(obj), c.atk) << c.label << ": " << atk_role_get_name(atk_object_get_role(obj));
    AtkStateSet* set = atk_object_ref_state_set(obj);
    EXPECT_EQ(atk_state_set_contains_state(set, ATK_STATE_ENABLED), c.enabled) << c.label;
    EXPECT_EQ(atk_state_set_contains_state(set, ATK_STATE_CHECKED), c.checked) << c.label;
    EXPECT_EQ(atk_state_set_contains_state(set, ATK_STATE_SELECTED), c.selected) << c.label;
    EXPECT_EQ(atk_state_set_contains_state(set, ATK_STATE_FOCUSABLE), c.operable) << c.label;
    g_object_unref(set);
  }
}

TEST_F(AtkTreeTest, AnObjectAReaderStillHoldsIsDefunctOnceItsNodeIsGone) {
  root.resize({400, 300});
  show({button("Close")});
  // The test's own reference keeps the object alive after the tree drops it, as a screen reader's
  // would.
  AtkObject* close = ATK_OBJECT(g_object_ref(tree.child(0)));
  show({});
  AtkStateSet* states = atk_object_ref_state_set(close);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
  g_object_unref(states);
  EXPECT_STREQ(atk_object_get_name(close), "");
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(close), 0));
  // Starting from 1 shows that the call really writes the 0 width and doesn't just leave the
  // variable alone.
  gint x = 1, y = 1, w = 1, h = 1;
  atk_component_get_extents(ATK_COMPONENT(close), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_EQ(w, 0);
  g_object_unref(close);
  // The refused click must not reach the host, since the node it would name is gone.
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace plumo::runner
