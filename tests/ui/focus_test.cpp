// Focus order, key dispatch through handlers and shortcut maps.
#include "tests/ui/ui_fixture.h"
#include "ui/overlay.h"
#include "ui/semantic_tree.h"

namespace plumo::ui::test {
namespace {

// Sends keys to a tree of focusable nodes and checks who receives them and where focus goes. A key
// starts at the focused node and climbs through its ancestors until a handler returns true;
// shortcut maps take part in that climb, and Tab moves focus on when no handler has claimed it.
// Open dialogs and covers confine both keys and Tab to what lies above them. The later tests read
// the focused control's name from the semantic tree, where controls made of gestures appear with
// their labels.
struct FocusTest : UiFixture {
  std::vector<std::string> log;
  El field(std::string name, bool autofocus = false, bool handles = false) {
    return focusable({.autofocus = autofocus,
                      .onKey = [this, name, handles](const KeyEvent& e) {
                        // The key is logged before the answer is given, so keys the field lets
                        // pass are recorded too.
                        log.push_back(name + ":" + std::to_string(e.keyval));
                        return handles;
                      },
                      .debugLabel = name,
                      .child = sized(10, 10)});
  }
};

TEST_F(FocusTest, TabWalksTreeOrderAndWraps) {
  show(column({field("a"), row({field("b"), field("c")}), field("d")}));
  std::vector<std::string> seen;
  // Nothing is focused at first, so the first Tab lands on a. Four fields need a fifth Tab to show
  // the wrap.
  for (int i = 0; i < 5; ++i) {
    key(kKeyTab);
    seen.push_back(root.focus().focusedLabel());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  key(kKeyIsoLeftTab, kShift);
  EXPECT_EQ(root.focus().focusedLabel(), "d");
}

TEST_F(FocusTest, AutofocusTakesFocusOnFirstFrame) {
  show(column({field("a"), field("b", true)}));
  EXPECT_EQ(root.focus().focusedLabel(), "b");
}

TEST_F(FocusTest, KeysBubbleFromFocusedToShortcuts) {
  int undo = 0, redo = 0;
  show(shortcuts({{{'z', kCtrl}, [&] { ++undo; }}, {{'z', kCtrl | kShift}, [&] { ++redo; }}},
                 column({field("a"), field("eats", false, true)})));
  key(kKeyTab);  // a: does not handle keys
  EXPECT_TRUE(key('z', kCtrl));
  EXPECT_TRUE(key('Z', kCtrl | kShift));  // capital keyval with shift still matches
  // Neither the field nor a shortcut takes this combination, so the key is reported as unhandled.
  EXPECT_FALSE(key('z', kAlt));
  EXPECT_EQ(undo, 1);
  EXPECT_EQ(redo, 1);
  key(kKeyTab);  // eats: handles everything itself
  key('z', kCtrl);
  // The count stays at 1 because the focused field returned true, which stopped the key below the
  // shortcut map.
  EXPECT_EQ(undo, 1);
  EXPECT_EQ(log.back(), "eats:" + std::to_string('z'));
}

TEST_F(FocusTest, ShortcutsWorkWithNothingFocused) {
  int hits = 0;
  show(shortcuts({{{'z', kCtrl}, [&] { ++hits; }}}, box({})));
  EXPECT_EQ(root.focus().focused(), nullptr);
  EXPECT_TRUE(key('z', kCtrl));
  EXPECT_EQ(hits, 1);
}

TEST_F(FocusTest, RemovedFocusedNodeLeavesNothingFocused) {
  show(column({field("a", true)}));
  EXPECT_EQ(root.focus().focusedLabel(), "a");
  // The new content has no field at all, so focus must not keep pointing at the removed node.
  show(column({}));
  EXPECT_EQ(root.focus().focused(), nullptr);
  EXPECT_FALSE(key('x'));
}

TEST_F(FocusTest, ModalDialogTakesKeysFromPageBelow) {
  int hits = 0;
  show(shortcuts({{{'z', kCtrl}, [&] { ++hits; }}}, box({})));
  auto shown = root.overlays().showDialog([](Closer) { return sized(50, 50); });
  root.flush();
  // The page's shortcut does not fire while the dialog is open; it works again after Escape.
  EXPECT_FALSE(key('z', kCtrl));
  EXPECT_TRUE(key(kKeyEscape));  // dismissable: Escape closes it
  EXPECT_TRUE(shown.done());
  EXPECT_TRUE(key('z', kCtrl));
  EXPECT_EQ(hits, 1);
}

// The role and label sit on the box inside the gesture node, which is how focusedName can report
// the control by its label.
El control(std::string label, std::function<void()> onTap) {
  BoxProps b;
  b.width = 60;
  b.height = 20;
  b.semanticRole = "button";
  b.semanticLabel = std::move(label);
  return gestures({.onTap = [onTap](Point) { onTap(); }, .child = box(std::move(b))});
}

// The name of the focused node as a reader sees it.
std::string focusedName(UiRoot& root) {
  // Pending changes are applied first, so the semantic tree is built from the current content and
  // focus.
  root.flush();
  SemanticTree tree;
  tree.build(root);
  for (const auto& n : tree.nodes())
    if (n.states & kSemanticFocused) return n.label;
  return "";
}

TEST_F(FocusTest, TabVisitsTheWindowsControlsAndTheCanvasUnderItsCoverGetsNoKeys) {
  bool windowOpen = true;
  std::vector<std::string> canvasKeys;
  // The lambda reads windowOpen by reference each time it is called, so the second call leaves out
  // the cover and the window.
  auto build = [&] {
    std::vector<El> layers{fill(focusable({.autofocus = true,
                                           .onKey = [&](const KeyEvent& e) {
                                             canvasKeys.push_back(std::to_string(e.keyval));
                                             return true;  // the canvas takes every key it is given
                                           },
                                           .child = column({control("Pen", [] {})})}))};
    if (windowOpen) {
      // The cover lies between the canvas and the window's controls. It is what takes Pen out of
      // the Tab order and keeps keys from the canvas below.
      layers.push_back(fill(box({.semanticRole = kCoverRole})));
      layers.push_back(center(row({control("Today", [] {}), control("Plans", [] {})})));
    }
    // This node cannot hold focus itself. It is there to hear keys that climb from the layers
    // inside it, and it takes Escape while the window is open.
    return focusable({.focusable = false,
                      .onKey = [&](const KeyEvent& e) {
                        if (e.keyval != kKeyEscape || !windowOpen) return false;
                        windowOpen = false;
                        return true;
                      },
                      .child = stack(std::move(layers))});
  };
  show(build());
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    key(kKeyTab);
    seen.push_back(focusedName(root));
  }
  // Pen is skipped although it comes first in the tree, and the third Tab wraps back to Today.
  EXPECT_EQ(seen, (std::vector<std::string>{"Today", "Plans", "Today"}));
  key(kKeyIsoLeftTab, kShift);
  EXPECT_EQ(focusedName(root), "Plans");
  key('p');
  EXPECT_TRUE(canvasKeys.empty()) << "a key for the window reached the canvas under it";
  EXPECT_TRUE(key(kKeyEscape));
  EXPECT_FALSE(windowOpen);
  // The handler changed a plain variable, so the tree has to be built and shown again before the
  // window is gone.
  show(build());
  key('p');
  EXPECT_EQ(canvasKeys, (std::vector<std::string>{std::to_string('p')})) << "the canvas is the top surface again";
}

TEST_F(FocusTest, EnterAndSpacePressTheFocusedControlAndFocusReturnsToWhatOpenedASheet) {
  int saves = 0;
  // The task is kept outside the tap handler so that the test can check that Escape finished it.
  std::optional<async::Task<std::any>> sheet;
  show(column({control("Save", [&] { ++saves; }), control("Menu", [&] {
                 sheet = root.overlays().showDialog([](Closer) { return control("Create notebook", [] {}); });
               })}));
  key(kKeyTab);
  EXPECT_TRUE(key(kKeyReturn));
  EXPECT_TRUE(key(kKeySpace));
  EXPECT_EQ(saves, 2);
  key(kKeyTab);
  EXPECT_EQ(focusedName(root), "Menu");
  key(kKeyReturn);
  // The sheet opened during the key press, so it is laid out before Tab looks for its controls.
  root.flush();
  ASSERT_TRUE(sheet);
  key(kKeyTab);
  EXPECT_EQ(focusedName(root), "Create notebook") << "Tab stays within the sheet";
  key(kKeyTab);
  EXPECT_EQ(focusedName(root), "Create notebook") << "and wraps in it";
  EXPECT_TRUE(key(kKeyEscape));
  EXPECT_TRUE(sheet->done());
  // Menu had focus when the sheet opened, so it gets focus back, not the first control in the
  // page.
  EXPECT_EQ(focusedName(root), "Menu");
}

TEST_F(FocusTest, TabOnTheCanvasIsTheCanvasesButF6AndTabFromItsControlsMoveOn) {
  int cycles = 0;
  show(focusable({.autofocus = true,
                  .onKey = [&](const KeyEvent& e) {
                    // F6 is let through here, and that is what allows it to leave a canvas that
                    // keeps Tab for itself.
                    if (e.keyval != kKeyTab) return false;
                    ++cycles;  // the canvas's tool cycle
                    return true;
                  },
                  .child = column({tagged("Page", nullptr, 40, 40), control("Title", [] {}), control("Undo", [] {})})}));
  key(kKeyTab);
  EXPECT_EQ(cycles, 1);
  key(kKeyF6);
  // The page before it has a label but is no Tab stop, so F6 goes straight to the first control.
  EXPECT_EQ(focusedName(root), "Title");
  key(kKeyTab);
  EXPECT_EQ(focusedName(root), "Undo");
  // Undo and Title are inside the canvas node, so its handler is their ancestor; Tab between them
  // must still move focus before that handler could count it.
  EXPECT_EQ(cycles, 1) << "Tab on a control reached the canvas's handler";
}

}  // namespace
}  // namespace plumo::ui::test
