// The lazy column scrolls as the other scrolling views do: wheel and drag along its axis only,
// held within its content, and nothing of it takes a press outside its own box.
#include "tests/ui/ui_fixture.h"
#include "ui/lazy_column.h"

namespace plumo::ui::test {
namespace {

using async::Millis;

struct LazyColumnTest : UiFixture {
  std::shared_ptr<ScrollController> ctrl = std::make_shared<ScrollController>(clock);
  void wheel(Point at, Point delta) {
    PointerEvent e;
    e.phase = PointerPhase::scroll;
    e.position = at;
    e.scrollDelta = delta;
    root.dispatchPointer(e);
  }
};

TEST_F(LazyColumnTest, WheelAndDragMoveItAlongItsAxisWithinItsContent) {
  // 20 rows of 50 in a 200 tall box under a 300 tall view.
  El list = lazyColumn({.itemCount = 20,
                        .builder = [](int i) { return tagged("row " + std::to_string(i), nullptr, NAN, 50); },
                        .estimatedExtent = 50,
                        .controller = ctrl});
  show(column({box({.height = 200, .child = std::move(list)}), tagged("below", nullptr, NAN, 100)}, 0, MainAlign::start,
              CrossAlign::stretch));
  wheel({100, 100}, {0, 120});
  root.flush();
  EXPECT_EQ(ctrl->offset(), 120);
  EXPECT_EQ(rectOf("row 3")->y, 150 - 120);
  wheel({100, 100}, {80, 0});
  EXPECT_EQ(ctrl->offset(), 120) << "a sideways turn is not its own";
  wheel({100, 100}, {0, 5000});
  EXPECT_EQ(ctrl->offset(), 800);
  wheel({100, 100}, {0, -9000});
  EXPECT_EQ(ctrl->offset(), 0);

  pointer(PointerPhase::down, {100, 150});
  clock.advance(Millis(10));
  pointer(PointerPhase::move, {100, 130});
  clock.advance(Millis(10));
  pointer(PointerPhase::move, {100, 100});
  EXPECT_EQ(ctrl->offset(), 50);
  pointer(PointerPhase::up, {100, 100});
  clock.advance(Millis(5000));
  EXPECT_FALSE(ctrl->moving());

  // The row built beyond its lower edge is not hit there.
  wheel({100, 100}, {0, -9000});
  root.flush();
  ASSERT_TRUE(rectOf("row 4"));
  wheel({100, 225}, {0, 120});
  EXPECT_EQ(ctrl->offset(), 0) << "a turn below its box is not its own";
}

}  // namespace
}  // namespace plumo::ui::test
