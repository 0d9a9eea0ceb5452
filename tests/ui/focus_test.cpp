// Focus order, key dispatch through handlers and shortcut maps.
#include "tests/ui/ui_fixture.h"
#include "ui/overlay.h"

namespace plumo::ui::test {
namespace {

struct FocusTest : UiFixture {
  std::vector<std::string> log;
  El field(std::string name, bool autofocus = false, bool handles = false) {
    return focusable({.autofocus = autofocus,
                      .onKey = [this, name, handles](const KeyEvent& e) {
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
  EXPECT_FALSE(key('z', kAlt));
  EXPECT_EQ(undo, 1);
  EXPECT_EQ(redo, 1);
  key(kKeyTab);  // eats: handles everything itself
  key('z', kCtrl);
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
  show(column({}));
  EXPECT_EQ(root.focus().focused(), nullptr);
  EXPECT_FALSE(key('x'));
}

TEST_F(FocusTest, ModalDialogTakesKeysFromPageBelow) {
  int hits = 0;
  show(shortcuts({{{'z', kCtrl}, [&] { ++hits; }}}, box({})));
  auto shown = root.overlays().showDialog([](Closer) { return sized(50, 50); });
  root.flush();
  EXPECT_FALSE(key('z', kCtrl));
  EXPECT_TRUE(key(kKeyEscape));  // dismissable: Escape closes it
  EXPECT_TRUE(shown.done());
  EXPECT_TRUE(key('z', kCtrl));
  EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace plumo::ui::test
