// The semantic tree readers are given: nesting, what sits under a barrier, names for operable
// nodes that give none, and actions run as the user would run them.
#include "ui/semantic_tree.h"

#include "tests/ui/ui_fixture.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::ui::test {
namespace {

// The role and label sit on the box and the tap on the gestures node around it. The tests expect
// the tree to join the two into one operable node.
El button(std::string label, std::function<void()> onTap, El child = nullptr, uint32_t states = 0) {
  BoxProps b;
  b.width = 80;
  b.height = 30;
  b.semanticRole = "button";
  b.semanticLabel = std::move(label);
  b.semanticStates = states;
  b.child = std::move(child);
  return gestures({.behavior = HitBehavior::opaque, .onTap = [onTap](Point) { onTap(); }, .child = box(std::move(b))});
}

// The tree is a flat list in which parents come before their children. build flushes first so that
// the nodes describe the current layout, and must be called again after anything changes.
struct SemanticTreeTest : UiFixture {
  SemanticTree tree;
  const std::vector<SemanticNode>& build() {
    root.flush();
    tree.build(root);
    return tree.nodes();
  }
  // Returns the first match in tree order, or null. The pointer leads into the tree's own list, so
  // don't use it after the next build.
  const SemanticNode* find(const std::string& role, const std::string& label) {
    for (auto& n : tree.nodes())
      if (n.role == role && n.label == label) return &n;
    return nullptr;
  }
  // role 'label' per node, indented by depth.
  std::string outline() {
    std::string out;
    // Holds the end index of each open ancestor, one past its last descendant, so its length is
    // the depth. For a group at 0 with end 3, nodes 1 and 2 are indented once, and at node 3 the
    // group is popped and the indent drops back.
    std::vector<uint32_t> ends;
    const auto& t = tree.nodes();
    for (uint32_t i = 0; i < t.size(); ++i) {
      while (!ends.empty() && i >= ends.back()) ends.pop_back();
      out += std::string(2 * ends.size(), ' ') + t[i].role + " '" + t[i].label + "'\n";
      if (t[i].end) ends.push_back(t[i].end);
    }
    return out;
  }
};

TEST_F(SemanticTreeTest, NodesNestAsTheElementsDoAndKeepTheirWords) {
  BoxProps panel;
  panel.semanticRole = "group";
  panel.semanticLabel = "Tools";
  panel.child = column({text("Pen"), button("Eraser", [] {}, nullptr, kSemanticSelected)});
  show(column({box(std::move(panel)), text("After")}));
  build();
  EXPECT_EQ(outline(), "group 'Tools'\n  text 'Pen'\n  button 'Eraser'\ntext 'After'\n");
  const SemanticNode* eraser = find("button", "Eraser");
  ASSERT_TRUE(eraser);
  EXPECT_EQ(eraser->states, kSemanticSelected);
  // The whole mask is compared, so the tap handler must give the activate action and no other.
  EXPECT_EQ(eraser->actions, kSemanticActivate);
  const SemanticNode* pen = find("text", "Pen");
  EXPECT_EQ(eraser->rect.y, pen->rect.bottom()) << "in root coordinates, under the text line";
  EXPECT_EQ(eraser->rect.width, 80);
  EXPECT_FALSE(pen->actions) << "only what a tap reaches is operable";
}

TEST_F(SemanticTreeTest, ADialogHidesThePageUnderItsBarrierUntilItCloses) {
  show(center(button("Delete page", [] {})));
  // The dialog is given no label of its own, so the tree names it after its first text. The closer
  // is handed to Cancel, which ends the dialog with false.
  auto shown = root.overlays().showDialog([](Closer close) {
    return column({text("Delete page?"), button("Cancel", [close] { close(false); }), button("Delete", [] {})});
  });
  build();
  EXPECT_EQ(outline(), "dialog 'Delete page?'\n  text 'Delete page?'\n  button 'Cancel'\n  button 'Delete'\n");
  // Runs the button's own handler, which calls the closer. The tree still holds the old nodes
  // until the next build.
  EXPECT_TRUE(performSemanticAction(root, find("button", "Cancel")->source, kSemanticActivate));
  build();
  EXPECT_EQ(outline(), "button 'Delete page'\n");
  EXPECT_TRUE(shown.done());
}

TEST_F(SemanticTreeTest, SnackBarsAndTooltipsLeaveThePageReadable) {
  show(center(button("Undo", [] {})));
  // A snack bar brings no barrier, so the page's button stays in the tree and the bar follows it
  // as a node of its own.
  root.overlays().showSnackBar("Saved");
  build();
  EXPECT_EQ(outline(), "button 'Undo'\nsnackBar 'Saved'\n  text 'Saved'\n");
}

TEST_F(SemanticTreeTest, AnOperableNodeWithoutANameTakesItsTooltipOrItsWords) {
  // This box says it is a button but has no label, tooltip or text to be named by. It comes out as
  // an unnamed group, so that a reader never announces a button without a name.
  BoxProps bare;
  bare.width = 40;
  bare.height = 40;
  bare.semanticRole = "button";
  show(column({tooltip("Close", button("", [] {})), button("", [] {}, text("Save")),
               gestures({.onTap = [](Point) {}, .child = text("Sign in")}), gestures({.onTap = [](Point) {}, .child = box(bare)})}));
  build();
  // The first button is named by its tooltip. The second takes the words of its text child and
  // keeps that child. A bare tappable text has no role, so it becomes a button itself with no text
  // node under it.
  EXPECT_EQ(outline(), "button 'Close'\nbutton 'Save'\n  text 'Save'\nbutton 'Sign in'\ngroup ''\n");
  for (const auto& n : tree.nodes())
    if (n.role == "button") {
      EXPECT_FALSE(n.label.empty());
    }
}

TEST_F(SemanticTreeTest, ActivateTapsThroughTheGestureArena) {
  int taps = 0, doubles = 0;
  // With both a tap and a double tap handler, one tap cannot be decided at once. Activation has to
  // wait for the arena just as a finger's tap would.
  show(center(gestures({.behavior = HitBehavior::opaque,
                        .onTap = [&](Point) { ++taps; },
                        .onDoubleTap = [&](Point) { ++doubles; },
                        .child = box({.width = 60, .height = 30, .semanticRole = "button", .semanticLabel = "Pen"})})));
  build();
  const Node* pen = find("button", "Pen")->source;
  EXPECT_TRUE(performSemanticAction(root, pen, kSemanticActivate));
  EXPECT_EQ(taps, 0) << "the arena waits to see whether a second tap comes";
  // One millisecond past the timeout makes sure that the deadline is over, and the single tap
  // wins.
  clock.advance(kDoubleTapTimeout + async::Millis(1));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(doubles, 0);
  // Showing another screen drops the old node while pen still holds its address. The action must
  // answer false for it.
  show(text("gone"));
  EXPECT_FALSE(performSemanticAction(root, pen, kSemanticActivate)) << "a node no longer shown";
}

TEST_F(SemanticTreeTest, ASliderStepsAndFocusIsAnnounced) {
  int value = 5;
  BoxProps s;
  s.width = 200;
  s.height = 20;
  s.semanticRole = "slider";
  s.semanticLabel = "Size";
  // The value is a fixed string set before the tree is built, so the steps below change the
  // counter and not what the node reports.
  s.semanticValue = "5";
  s.onIncrease = [&] { ++value; };
  s.onDecrease = [&] { --value; };
  show(focusable({.autofocus = true, .child = box(std::move(s))}));
  build();
  const SemanticNode* slider = find("slider", "Size");
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->value, "5");
  // The two actions come from the onIncrease and onDecrease handlers, not from the role.
  EXPECT_EQ(slider->actions, kSemanticIncrease | kSemanticDecrease);
  // Masks out the two focus bits, so other states on the node would not matter here. Autofocus
  // gives the slider focus as soon as it is shown.
  EXPECT_EQ(slider->states & (kSemanticFocusable | kSemanticFocused), kSemanticFocusable | kSemanticFocused);
  EXPECT_TRUE(performSemanticAction(root, slider->source, kSemanticIncrease));
  EXPECT_TRUE(performSemanticAction(root, slider->source, kSemanticIncrease));
  EXPECT_TRUE(performSemanticAction(root, slider->source, kSemanticDecrease));
  // Two steps up and one down from 5 give 6, which shows that each action ran its handler exactly
  // once.
  EXPECT_EQ(value, 6);
  EXPECT_FALSE(performSemanticAction(root, slider->source, kSemanticActivate)) << "a slider offers no tap";
}

TEST_F(SemanticTreeTest, AViewWhoseContentGoesOnOffersScrollUntilItsEnd) {
  auto controller = std::make_shared<ScrollController>(clock);
  std::vector<El> rows;
  // 20 rows of 40 make 800 of content, so the offset can go up to 500 in the 300 high view.
  for (int i = 0; i < 20; ++i) rows.push_back(box({.height = 40, .child = text("Row " + std::to_string(i))}));
  show(scrollView({.controller = controller, .child = column(std::move(rows))}), {400, 300});
  build();
  ASSERT_FALSE(tree.nodes().empty());
  const SemanticNode& view = tree.nodes()[0];
  EXPECT_EQ(view.role, "group");
  EXPECT_EQ(view.actions, kSemanticScroll);
  // end is one past the last descendant. Equal to the node count, it means that every other node
  // lies within the view.
  EXPECT_EQ(view.end, tree.nodes().size()) << "the rows sit inside the view";
  const Node* source = view.source;
  EXPECT_TRUE(performSemanticAction(root, source, kSemanticScroll));
  // One action moves 240, which is less than the 300 in view, so some of what was read stays
  // visible. The offsets run 240, 480 and then 500, where a full step would have given 720.
  EXPECT_DOUBLE_EQ(controller->offset(), 240);
  EXPECT_TRUE(performSemanticAction(root, source, kSemanticScroll));
  EXPECT_TRUE(performSemanticAction(root, source, kSemanticScroll));
  EXPECT_DOUBLE_EQ(controller->offset(), 500) << "stops at the end (800 of content in a 300 view)";
  EXPECT_FALSE(performSemanticAction(root, source, kSemanticScroll)) << "nothing more to show";
  EXPECT_FALSE(performSemanticAction(root, source, kSemanticActivate));

  // A view with no range gets no node at all; its text stands at the top level.
  show(scrollView({.child = text("Short")}), {400, 300});
  build();
  EXPECT_EQ(outline(), "text 'Short'\n") << "content that fits offers nothing to scroll";
}

// A tappable node whose role string may also carry state words such as "selected" or "on". Its tap
// does nothing, because the tests using it look only at roles and states.
El choice(const std::string& role, const std::string& label) {
  BoxProps b;
  b.width = 30;
  b.height = 30;
  b.semanticRole = role;
  b.semanticLabel = label;
  return gestures({.onTap = [](Point) {}, .child = box(std::move(b))});
}

TEST_F(SemanticTreeTest, StateWordsInARoleAreStatesAndAChoiceIsCheckedAlone) {
  // The group role on the shared parent is what makes the choices belong together; a plain row or
  // column would not do that.
  auto group = [](std::vector<El> choices) {
    return box({.semanticRole = "group", .child = row(std::move(choices))});
  };
  // The state word comes before the role in some of these and after it in others. Both orders must
  // give the same clean role.
  show(column({group({choice("selected size", "Fine"), choice("size", "Medium")}),
               group({choice("chip", "Maths"), choice("chip selected", "Physics")}), group({choice("chip", "Alone")}),
               choice("disabled button", "Redo"), choice("switch on", "Dark"), choice("button selected", "Slide 1")}));
  build();
  struct Case {
    const char *role, *label;
    uint32_t states;
  };
  // Fine is selected, so it and Medium, its neighbour of the same role, become checkable, and only
  // Fine is checked. A switch is checkable without a group. Redo and Slide 1 share a role but no
  // group, so neither becomes checkable.
  const Case cases[] = {{"size", "Fine", kSemanticSelected | kSemanticCheckable | kSemanticChecked},
                        {"size", "Medium", kSemanticCheckable},
                        {"chip", "Maths", kSemanticCheckable},
                        {"chip", "Physics", kSemanticSelected | kSemanticCheckable | kSemanticChecked},
                        {"chip", "Alone", 0},  // not of a group with a selected member
                        {"button", "Redo", kSemanticDisabled},
                        {"switch", "Dark", kSemanticChecked | kSemanticCheckable},
                        {"button", "Slide 1", kSemanticSelected}};
  for (const Case& c : cases) {
    const SemanticNode* n = find(c.role, c.label);
    ASSERT_TRUE(n) << c.label << "\n" << outline();
    // The full mask is compared, so a state too many fails just as a missing one does.
    EXPECT_EQ(n->states, c.states) << c.label;
  }
}

TEST_F(SemanticTreeTest, ACoverHidesWhatWasPaintedBeforeItAndNothingAfter) {
  BoxProps cover;
  cover.semanticRole = kCoverRole;
  BoxProps window;
  window.semanticRole = "dialog";
  window.semanticLabel = "Syllabus";
  window.child = button("Close", [] {});
  // A stack paints its children in order: the page, the cover, then the window. The page is
  // therefore hidden and the window stays. The text after the stack and the snack bar are painted
  // later still, so they stay too.
  El screen = stack({fill(column({button("What's due today?", [] {}), text("Chat")})), fill(box(cover)), center(box(window))});
  show(column({box({.width = 400, .height = 200, .child = screen}), text("After")}));
  root.overlays().showSnackBar("Saved");
  build();
  // The cover itself yields no node.
  EXPECT_EQ(outline(), "dialog 'Syllabus'\n  button 'Close'\ntext 'After'\nsnackBar 'Saved'\n  text 'Saved'\n");
}

TEST_F(SemanticTreeTest, ActivateRunsTheControlsOwnTapNotWhatCoversItsCentre) {
  int marked = 0, minimised = 0;
  // Mark as done spans x 0 to 80 and Minimise, painted over it, 20 to 100. A tap sent to the first
  // button's centre at x 40 would land on Minimise, so activation has to be aimed at the node and
  // not at a point.
  show(stack({positioned({.left = 0, .top = 0, .child = button("Mark as done", [&] { ++marked; })}),
              positioned({.left = 20, .top = 0, .child = button("Minimise", [&] { ++minimised; })})}));
  build();
  EXPECT_TRUE(performSemanticAction(root, find("button", "Mark as done")->source, kSemanticActivate));
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(minimised, 0);
}

}  // namespace
}  // namespace plumo::ui::test
