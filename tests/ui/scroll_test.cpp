// Scroll views and lazy lists: wheel, drag, fling, animated scrolls, building only what is seen.
#include "tests/ui/ui_fixture.h"
#include "ui/scroll.h"

namespace plumo::ui::test {
namespace {

using async::Millis;

// Every test gets a fresh controller on the fake clock, so flings and animations advance only
// through clock.advance. The controller is shared with the view, which lets a test read the offset
// directly.
struct ScrollTest : UiFixture {
  std::shared_ptr<ScrollController> ctrl = std::make_shared<ScrollController>(clock);
  // The content is 50 * n tall. The rows are given NAN as width, and the column's stretch makes
  // them fill the view so that a press at x 100 lands on a row.
  El longColumn(int n) {
    std::vector<El> items;
    for (int i = 0; i < n; ++i) items.push_back(tagged("row " + std::to_string(i), nullptr, NAN, 50));
    return scrollView({.controller = ctrl, .child = column(items, 0, MainAlign::start, CrossAlign::stretch)});
  }
  // Sends one wheel event straight to the root and does not flush. The controller's offset can be
  // read at once, but a test that reads laid-out rectangles has to flush first.
  void wheel(Point at, double dy) {
    PointerEvent e;
    e.phase = PointerPhase::scroll;
    e.position = at;
    e.scrollDelta = {0, dy};
    root.dispatchPointer(e);
  }
};

TEST_F(ScrollTest, WheelMovesContentWithinBounds) {
  show(longColumn(20));  // 1000 tall in a 300 view
  wheel({100, 100}, 120);
  // rectOf reads the laid-out position, so the new offset must go through a flush first. Row 3
  // starts at 3 * 50 = 150 in the content.
  root.flush();
  EXPECT_EQ(ctrl->offset(), 120);
  EXPECT_EQ(rectOf("row 3")->y, 150 - 120);
  // The offset runs from 0 to 1000 - 300 = 700. So 120 + 5000 stops at 700, and 700 - 9000 then
  // stops at 0.
  wheel({100, 100}, 5000);
  EXPECT_EQ(ctrl->offset(), 700);
  wheel({100, 100}, -9000);
  EXPECT_EQ(ctrl->offset(), 0);
}

TEST_F(ScrollTest, AWheelTurnGoesToTheInnermostTakerAlone) {
  int zooms = 0;
  std::vector<El> items;
  // The viewer fills the first 100 pixels of the page, so a wheel at y 50 is over it, while y 200
  // falls on row 2. It sits inside the scroll view and has its own onScroll, so both could take
  // the turn.
  items.push_back(pointerListener({.behavior = HitBehavior::opaque,
                                   .onScroll = [&](const PointerEvent&) { ++zooms; },
                                   .child = tagged("viewer", nullptr, NAN, 100)}));
  for (int i = 0; i < 20; ++i) items.push_back(tagged("row " + std::to_string(i), nullptr, NAN, 50));
  show(scrollView({.controller = ctrl, .child = column(items, 0, MainAlign::start, CrossAlign::stretch)}));
  wheel({100, 50}, 120);  // over the viewer
  EXPECT_EQ(zooms, 1);
  EXPECT_EQ(ctrl->offset(), 0) << "the page stays under the viewer";
  wheel({100, 200}, 120);  // over a row
  EXPECT_EQ(zooms, 1);
  EXPECT_EQ(ctrl->offset(), 120);
}

TEST_F(ScrollTest, AViewWithNothingToScrollPassesTheWheelOutwards) {
  // A 100-high inner view over rows of the given height, at the top of a long page.
  struct Case {
    double innerContent;
    double innerOffset, pageOffset;
  };
  // With 80 of content in a 100 high view the inner range is empty and the page takes the 120.
  // With 300 of content the inner range is 200, so the inner view takes the turn and the page
  // stays at 0.
  for (const Case& c : {Case{80, 0, 120}, Case{300, 120, 0}}) {
    SCOPED_TRACE(c.innerContent);
    auto inner = std::make_shared<ScrollController>(clock);
    std::vector<El> items{sized(NAN, 100, scrollView({.controller = inner, .child = tagged("rows", nullptr, NAN, c.innerContent)}))};
    for (int i = 0; i < 20; ++i) items.push_back(tagged("row " + std::to_string(i), nullptr, NAN, 50));
    // A new page controller per case starts at 0 again; otherwise the 120 scrolled in the first
    // case would carry over into the second.
    ctrl = std::make_shared<ScrollController>(clock);
    show(scrollView({.controller = ctrl, .child = column(items, 0, MainAlign::start, CrossAlign::stretch)}));
    wheel({100, 50}, 120);
    EXPECT_EQ(inner->offset(), c.innerOffset);
    EXPECT_EQ(ctrl->offset(), c.pageOffset);
  }
}

TEST_F(ScrollTest, DragScrollsAndFlingCoastsToAStop) {
  show(longColumn(40));
  pointer(PointerPhase::down, {100, 250});
  // The clock has to move between the events, since the release speed comes from distance over
  // time. The last step is 30 px in 10 ms.
  clock.advance(Millis(10));
  pointer(PointerPhase::move, {100, 230});
  clock.advance(Millis(10));
  pointer(PointerPhase::move, {100, 200});  // 3000 px/s upwards
  // The whole way from 250 to 200 counts as scrolling; nothing is held back for telling a drag
  // from a tap.
  EXPECT_EQ(ctrl->offset(), 50);
  pointer(PointerPhase::up, {100, 200});
  EXPECT_TRUE(ctrl->moving());
  clock.advance(Millis(100));
  double coasting = ctrl->offset();
  EXPECT_GT(coasting, 50);
  // 40 rows give a range of 2000 - 300 = 1700, well beyond the bound of about 801 checked below.
  // It is therefore friction that stops the fling, not the end of the content.
  clock.advance(Millis(5000));
  EXPECT_FALSE(ctrl->moving());
  // A fling from v0 with friction k travels at most v0 / k.
  EXPECT_LE(ctrl->offset(), 50 + 3000 / 4.0 + 1);
  EXPECT_GT(ctrl->offset(), coasting);
  // A stopped fling must leave no timer behind, or the view would go on waking the scheduler while
  // idle.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ScrollTest, AnimatedScrollLandsExactly) {
  show(longColumn(20));
  ctrl->animateTo(400, Millis(300));
  clock.advance(Millis(150));
  EXPECT_GT(ctrl->offset(), 200);  // ease-out: past halfway at half time
  EXPECT_LT(ctrl->offset(), 400);
  // At the full 300 ms the offset has to equal the target exactly, with no rounding left over from
  // the easing curve.
  clock.advance(Millis(150));
  EXPECT_EQ(ctrl->offset(), 400);
  ctrl->animateTo(99999, Millis(100));  // clamped to the end
  clock.advance(Millis(100));
  EXPECT_EQ(ctrl->offset(), 700);
}

TEST_F(ScrollTest, LazyListBuildsOnlyVisibleItems) {
  int builds = 0;
  show(lazyList({.itemCount = 10000, .itemExtent = 40,
                 .builder = [&](int i) {
                   ++builds;
                   return tagged("item " + std::to_string(i));
                 },
                 .controller = ctrl}));
  EXPECT_EQ(builtItemCount(*root.top()), 8);  // ceil(300 / 40)
  EXPECT_TRUE(shows("item 7"));
  EXPECT_FALSE(shows("item 8"));
  // The offset becomes 200020, and item 5000 starts at 200000, hence its y of -20. The view ends
  // at 200320, exactly where item 5008 would start, so 5000 to 5007 are built: eight again.
  ctrl->jumpTo(40 * 5000 + 20);
  root.flush();
  EXPECT_EQ(builtItemCount(*root.top()), 8);
  EXPECT_EQ(rectOf("item 5000")->y, -20);
  // Two screens of eight need 16 builds. The limit leaves room for some rebuilding but fails if
  // the jump builds the items it passes over.
  EXPECT_LT(builds, 30);
}

TEST_F(ScrollTest, ItemsInsideTakeTapsWhileDragsScroll) {
  int taps = 0;
  std::vector<El> items;
  for (int i = 0; i < 20; ++i)
    items.push_back(gestures({.behavior = HitBehavior::opaque, .onTap = [&](Point) { ++taps; },
                              .child = tagged("row " + std::to_string(i), nullptr, NAN, 50)}));
  show(scrollView({.controller = ctrl, .child = column(items, 0, MainAlign::start, CrossAlign::stretch)}));
  tap({100, 100});
  EXPECT_EQ(taps, 1);
  // The press starts on a row that listens for taps, then moves 50 px. The scroll view has to win
  // the gesture, so the tap count stays at 1 and the offset follows the finger.
  pointer(PointerPhase::down, {100, 200});
  pointer(PointerPhase::move, {100, 150});
  pointer(PointerPhase::up, {100, 150});
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(ctrl->offset(), 50);
}

TEST_F(ScrollTest, CapturedPointerGoesOnlyToTheCapturer) {
  std::vector<std::string> got;
  // Makes a callback that logs its own name. The name is copied into the callback, while the log
  // is held by reference and so must outlive the shown tree.
  auto rec = [&](std::string who) { return [&got, who](const PointerEvent&) { got.push_back(who); }; };
  show(pointerListener({.behavior = HitBehavior::opaque, .onMove = rec("outer"),
                        .child = center(pointerListener({.behavior = HitBehavior::opaque, .onMove = rec("inner"),
                                                         .child = sized(50, 50)}))}));
  pointer(PointerPhase::down, {200, 150}, 7);
  // Without a capture the move reaches both listeners, inner first and then outer.
  pointer(PointerPhase::move, {210, 150}, 7);
  // The hit path runs from the innermost node outwards, so its front is the inner listener. The
  // capture must name the same pointer id, 7, that the events carry.
  HitResult r = root.pointers().hitTest({200, 150});
  root.pointers().capture(7, r.path.front().node);  // the inner listener
  pointer(PointerPhase::move, {220, 150}, 7);
  // The release adds nothing to the log because the listeners record moves only.
  pointer(PointerPhase::up, {220, 150}, 7);
  EXPECT_EQ(got, (std::vector<std::string>{"inner", "outer", "inner"}));
}

TEST_F(ScrollTest, ReorderMovesADraggedItem) {
  std::pair<int, int> moved{-1, -1};
  show(reorderableList({.children = {keyed("a", tagged("a")), keyed("b", tagged("b")), keyed("c", tagged("c"))},
                        .itemExtent = 40,
                        .onReorder = [&](int from, int to) { moved = {from, to}; }}));
  pointer(PointerPhase::down, {50, 10});
  // This list has no handle, so the row is picked up by a long press. Moving before the timeout
  // would not start the reorder.
  clock.advance(kLongPressTimeout);
  // The row was grabbed 10 px below its top, so a pointer at 50 puts that top at 40.
  pointer(PointerPhase::move, {50, 50});
  root.flush();
  EXPECT_EQ(rectOf("a")->y, 40);  // follows the pointer
  // The top of the row is now at 82, nearest to the third slot at 80, which gives index 2.
  pointer(PointerPhase::move, {50, 92});
  pointer(PointerPhase::up, {50, 92});
  EXPECT_EQ(moved, (std::pair<int, int>{0, 2}));
}

}  // namespace
TEST_F(ScrollTest, WithAHandleOnlyAPressOnItMovesARowAndItIsNoScroll) {
  std::pair<int, int> moved{-1, -1};
  auto controller = std::make_shared<ScrollController>(clock);
  std::vector<El> rows;
  for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h"}) rows.push_back(keyed(k, tagged(k)));
  // Eight rows of 60 make 480 in a 300 high view, so the view could scroll by 180. Without that
  // range the check that a handle drag leaves the offset at 0 would prove nothing.
  show(scrollView({.controller = controller,
                   .child = reorderableList({.children = std::move(rows),
                                             .itemExtent = 60,
                                             .onReorder = [&](int from, int to) { moved = {from, to}; },
                                             .handleExtent = 24})}));
  // On the handle: the row moves at once, the view stays.
  pointer(PointerPhase::down, {10, 10});
  pointer(PointerPhase::move, {10, 40});
  // Grabbed at 10, the row's top is now at 130, nearest to the slot at 120, which is index 2.
  pointer(PointerPhase::move, {10, 140});
  root.flush();
  EXPECT_EQ(rectOf("a")->y, 130) << "follows the pointer";
  pointer(PointerPhase::up, {10, 140});
  EXPECT_EQ(moved, (std::pair<int, int>{0, 2}));
  EXPECT_EQ(controller->offset(), 0);
  // Elsewhere on a row, a drag scrolls and a long press moves nothing.
  moved = {-1, -1};
  // x 200 is far outside the 24 px handle, so the 40 px drag goes to the scroll view.
  pointer(PointerPhase::down, {200, 100});
  pointer(PointerPhase::move, {200, 60});
  pointer(PointerPhase::up, {200, 60});
  EXPECT_GT(controller->offset(), 0);
  pointer(PointerPhase::down, {200, 100});
  // Holding past the timeout would pick up a row in a list without a handle. Here even the release
  // 200 px lower must not call onReorder.
  clock.advance(kLongPressTimeout);
  pointer(PointerPhase::move, {200, 101});
  pointer(PointerPhase::up, {200, 300});
  EXPECT_EQ(moved, (std::pair<int, int>{-1, -1}));
}

}  // namespace plumo::ui::test
