// The key handlers that come before focus dispatch, after-frame callbacks, a scroll view that
// leaves scrolling to its owner, and text selection across paragraphs.
#include <gtest/gtest.h>

#include <any>

#include "base/async/fake_scheduler.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/selection_area.h"
#include "ui/text.h"

namespace plumo::ui {
namespace {

// clock has to be declared before root, which is constructed from it; members are initialised in
// declaration order.
struct UiAdditions : ::testing::Test {
  async::FakeScheduler clock;
  UiRoot root{clock};
  UiAdditions() { root.resize({400, 300}); }

  // Flushes after each event, so that the next one meets a tree already updated by the last.
  void pointer(PointerPhase phase, Point at, uint32_t buttons = kPrimaryButton) {
    PointerEvent e;
    e.phase = phase;
    e.position = at;
    e.buttons = buttons;
    root.dispatchPointer(e);
    root.flush();
  }
  // Five equal steps stand in for a real drag; the last move already reaches the end point, so the
  // release adds no distance.
  void drag(Point from, Point to) {
    pointer(PointerPhase::down, from);
    for (int i = 1; i <= 5; ++i) pointer(PointerPhase::move, from + (to - from) * (i / 5.0));
    pointer(PointerPhase::up, to);
  }
};

// The newest handler, b, declines 'z' and passes it to a, which takes it, so the focused element
// sees nothing. 'q' is declined by both and reaches the focus. Once the handlers are removed by
// the ids they were given, 'z' gets there too, making two.
TEST_F(UiAdditions, KeyHandlersComeFirstNewestFirstAndCanBeRemoved) {
  int focused = 0;
  root.setContent(focusable({.autofocus = true, .onKey = [&](const KeyEvent&) { ++focused; return true; },
                             .child = text("x")}));
  root.flush();
  std::vector<std::string> seen;
  int a = root.addKeyHandler([&](const KeyEvent& e) { seen.push_back("a"); return e.keyval == 'z'; });
  int b = root.addKeyHandler([&](const KeyEvent&) { seen.push_back("b"); return false; });
  EXPECT_TRUE(root.dispatchKey({.keyval = 'z', .modifiers = kCtrl}));
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(focused, 0);  // handled before focus dispatch
  root.dispatchKey({.keyval = 'q'});
  EXPECT_EQ(focused, 1);
  root.removeKeyHandler(a);
  root.removeKeyHandler(b);
  seen.clear();
  root.dispatchKey({.keyval = 'z'});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(focused, 2);
}

// The callback is added to a tree already laid out, and must by itself make a frame due. Seeing
// 300 shows that it ran after the layout for the new size, and a single entry after two flushes
// shows that it is not kept.
TEST_F(UiAdditions, AfterFrameRunsOnceAfterLayout) {
  root.setContent(sized(100, 50, box({})));
  root.flush();
  std::vector<double> widths;
  root.afterFrame([&] { widths.push_back(root.content()->size.width); });
  EXPECT_TRUE(root.needsFrame());
  root.resize({300, 300});
  root.flush();
  root.flush();
  EXPECT_EQ(widths, std::vector<double>{300});
}

// Both rounds share one controller, so each starts by jumping back to 0; otherwise the offset left
// by the first would spoil the second.
TEST_F(UiAdditions, OwnerScrolledViewIgnoresWheelAndDrag) {
  auto ctrl = std::make_shared<ScrollController>(clock);
  for (bool owner : {false, true}) {
    ctrl->jumpTo(0);
    root.setContent(scrollView({.controller = ctrl, .child = sized(400, 2000, box({})), .ownerScrolls = owner}));
    root.flush();
    PointerEvent wheel;
    wheel.phase = PointerPhase::scroll;
    wheel.position = {100, 100};
    wheel.scrollDelta = {0, 120};
    root.dispatchPointer(wheel);
    drag({100, 200}, {100, 100});
    if (owner) {
      EXPECT_EQ(ctrl->offset(), 0);
      ctrl->jumpTo(50);  // its owner still moves it
      EXPECT_EQ(ctrl->offset(), 50);
    } else {
      // The wheel asks for 120, so an offset beyond that shows that the drag scrolled as well.
      EXPECT_GT(ctrl->offset(), 120);
    }
  }
}

// The font family and size are fixed so that the separate layouts below measure the same positions
// as the paragraphs on screen.
TEST_F(UiAdditions, SelectionAcrossParagraphsWithItsMenu) {
  auto controller = std::make_shared<SelectionController>();
  std::vector<std::string> changes;
  std::string copied;
  bool asked = false;
  TextStyle st{.family = "DejaVu Sans", .size = 20};
  root.setContent(align(Alignment::topLeft(),
                        selectionArea({.child = column({text("Heat flows", st), sized(NAN, 20), text("from hot to cold", st)},
                                                       0, MainAlign::start, CrossAlign::start),
                                       .controller = controller,
                                       .onChanged = [&](const std::string& t) { changes.push_back(t); },
                                       .menuItems = [&](const std::string& t) {
                                         // t is copied into the action, which runs on a later
                                         // click, when the referenced string may be gone.
                                         return std::vector<MenuItem>{{"Ask about this", [&, t] { asked = !t.empty(); }}};
                                       },
                                       .onCopy = [&](const std::string& t) { copied = t; }})));
  root.flush();
  // From just inside "flows" on line 1 to the end of "hot" on line 2.
  TextLayout first(TextProps{.text = "Heat flows", .style = st}, 400);
  TextLayout second(TextProps{.text = "from hot to cold", .style = st}, 400);
  // Past the first line and the 20 px spacer, then 5 px into the second line.
  double y2 = first.size().height + 20 + 5;
  // Offset 5 is just before "flows" and offset 8 just after "from hot". One pixel to the right
  // still snaps back to the start of the word. The paragraphs are joined by a newline, and the
  // spacer adds nothing.
  drag({first.caretRect(5).x + 1, 5}, {second.caretRect(8).x, y2});
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), "flows\nfrom hot");
  EXPECT_EQ(controller->text(), "flows\nfrom hot");

  // The secondary press must open the menu without dropping the selection, since Copy later has to
  // deliver the same text.
  pointer(PointerPhase::down, {20, 10}, kSecondaryButton);
  pointer(PointerPhase::up, {20, 10}, kSecondaryButton);
  std::vector<std::string> labels;
  for (auto& s : root.semantics())
    if (s.role == "menuItem") labels.push_back(s.label);
  auto copy = std::find(labels.begin(), labels.end(), "Copy");
  auto ask = std::find(labels.begin(), labels.end(), "Ask about this");
  ASSERT_NE(copy, labels.end());
  ASSERT_NE(ask, labels.end());
  // The built-in entry comes before those supplied by menuItems.
  EXPECT_LT(copy - labels.begin(), ask - labels.begin());
  Rect copyRect;
  for (auto& s : root.semantics())
    if (s.role == "menuItem" && s.label == "Copy") copyRect = s.rect;
  pointer(PointerPhase::down, copyRect.center());
  pointer(PointerPhase::up, copyRect.center());
  clock.advance(async::Millis(400));
  root.flush();
  EXPECT_EQ(copied, "flows\nfrom hot");

  // Clearing is reported to onChanged as an empty string, so listeners can tell that the selection
  // is gone.
  controller->clear();
  EXPECT_EQ(changes.back(), "");
  EXPECT_EQ(controller->text(), "");
}

}  // namespace
}  // namespace plumo::ui
