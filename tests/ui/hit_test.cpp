// Hit testing: which element gets a pointer at a point, through opaque, translucent,
// pass-through and absorbing layers.
#include <functional>

#include "tests/ui/ui_fixture.h"
#include "ui/paint.h"

namespace plumo::ui::test {
namespace {

// taps lists the names of the elements whose tap handler fired, which is how the table tells who
// won.
struct HitFixture : UiFixture {
  std::vector<std::string> taps;
  // The name is captured by value because the handler runs long after this call has returned.
  El tappable(std::string name, El child, HitBehavior b = HitBehavior::opaque) {
    return gestures({.behavior = b, .onTap = [this, name](Point) { taps.push_back(name); }, .child = std::move(child)});
  }
  El square(double x, double y, double s, El e) {
    return positioned({.left = x, .top = y, .width = s, .height = s, .child = std::move(e)});
  }
};

// receivers holds the expected names in firing order; an empty list means that the tap must reach
// nobody.
struct HitCase {
  const char* name;
  Point at;
  std::vector<std::string> receivers;
};

// Runs the one shared scene against a table of points, one tap per test.
class StackHits : public HitFixture, public ::testing::WithParamInterface<HitCase> {};

// back (0..200), an opaque "top" square at 50..100 over it, a translucent "glass" at 120..170,
// an ignored "ghost" at 10..40 and an absorbing "wall" at 10..40 lower down, a deferring
// "frame" whose only child is at 150..160 in y, and a rotated/scaled "turned" square.
El scene(HitFixture& f) {
  // Later children lie above earlier ones, so "back" gets only what the others let through. The
  // bottom padding of 30 in the 40 px high frame leaves the leaf y 150 to 160. "turned" is scaled
  // by 2, then moved by (10, 10) inside its slot at x 250.
  return stack({
      f.tappable("back", box({})),
      f.square(50, 50, 50, f.tappable("top", box({}))),
      f.square(120, 50, 50, f.tappable("glass", box({}), HitBehavior::translucent)),
      f.square(10, 10, 30, ignorePointer(f.tappable("ghost", box({})))),
      f.square(10, 60, 30, absorbPointer(f.tappable("inner", box({})))),
      positioned({.left = 0, .top = 150, .width = 100, .height = 40,
                  .child = f.tappable("frame", padding({0, 0, 0, 30}, f.tappable("leaf", box({}))), HitBehavior::deferToChild)}),
      positioned({.left = 250, .top = 0, .width = 100, .height = 100,
                  .child = transform(Matrix::scaling(2, 2).then(Matrix::translation(10, 10)), f.tappable("turned", sized(20, 20)))}),
  });
}

// Advancing by the double tap timeout gives a tap that is still undecided time to settle before
// the names are compared.
TEST_P(StackHits, TapGoesToTheRightReceivers) {
  show(scene(*this));
  const HitCase& c = GetParam();
  tap(c.at);
  clock.advance(kDoubleTapTimeout);
  EXPECT_EQ(taps, c.receivers);
}

// For "turned" the point is mapped back through the transform: (290, 40) less the slot and the
// shift is (30, 30), halved to (15, 15), inside the child. (255, 5) maps to (-2.5, -2.5), outside
// it, and falls to "back". At (20, 185) the frame is under the pointer but its leaf is not, so the
// frame lets go too.
INSTANTIATE_TEST_SUITE_P(
    Cases, StackHits,
    ::testing::Values(HitCase{"Background", {5, 120}, {"back"}},
                      HitCase{"OpaqueHidesBack", {60, 60}, {"top"}},
                      HitCase{"TranslucentLetsBackThrough", {130, 60}, {"glass"}},  // innermost wins the tap
                      HitCase{"IgnoredFallsThrough", {20, 20}, {"back"}},
                      HitCase{"AbsorbedStopsEverything", {20, 70}, {}},
                      HitCase{"DeferringFrameOverItsChild", {20, 155}, {"leaf"}},
                      HitCase{"DeferringFrameOutsideChildFallsThrough", {20, 185}, {"back"}},
                      HitCase{"TransformedChildMapsBack", {250 + 10 + 30, 10 + 30}, {"turned"}},
                      HitCase{"TransformedChildOutside", {250 + 5, 5}, {"back"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tap table shows only the winner; this looks at the hit path itself, where "back" must still
// be present although it loses the tap. The cast drops path entries that are not interactive
// nodes.
TEST_F(HitFixture, TranslucentPathHoldsBothLayers) {
  show(scene(*this));
  HitResult r = root.pointers().hitTest({130, 60});
  std::vector<InteractiveNode*> receivers;
  for (auto& h : r.path)
    if (auto* n = dynamic_cast<InteractiveNode*>(h.node)) receivers.push_back(n);
  ASSERT_EQ(receivers.size(), 2u);  // glass, then back beneath it
}

// local is the position minus the listener's origin (20, 30): (25, 40) gives (5, 10). During
// capture it is not clamped to the box, so (500, 500) gives (480, 470).
TEST_F(HitFixture, RawListenerSeesPressureKindAndLocalPoint) {
  std::vector<PointerEvent> seen;
  auto record = [&](const PointerEvent& e) { seen.push_back(e); };
  show(stack({positioned({.left = 20, .top = 30, .width = 100, .height = 100,
                          .child = pointerListener({.behavior = HitBehavior::opaque, .onDown = record, .onMove = record,
                                                    .onUp = record, .child = box({})})})}));
  // No phase is set before the first dispatch, so that event goes out with the default one. The
  // same object is then changed and sent again, keeping its kind, pressure and buttons.
  PointerEvent e;
  e.kind = PointerKind::pen;
  e.position = {25, 40};
  e.pressure = 0.4;
  e.stylusButtons = kBarrelButton;
  root.dispatchPointer(e);
  e.phase = PointerPhase::move;
  e.position = {500, 500};  // outside: still delivered while the pointer is down (capture)
  root.dispatchPointer(e);
  e.phase = PointerPhase::up;
  root.dispatchPointer(e);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, PointerKind::pen);
  EXPECT_DOUBLE_EQ(seen[0].pressure, 0.4);
  EXPECT_EQ(seen[0].stylusButtons, kBarrelButton);
  EXPECT_EQ(seen[0].local, (Point{5, 10}));
  EXPECT_EQ(seen[1].local, (Point{480, 470}));
}

// The second hover stays inside the region and must not enter again. Leaving at x 80 has to fire
// the exit and also restore the default cursor.
TEST_F(HitFixture, HoverEntersExitsAndSetsCursor) {
  std::vector<std::string> log;
  show(stack({positioned({.left = 0, .top = 0, .width = 50, .height = 50,
                          .child = mouseRegion({.onEnter = [&] { log.push_back("enter"); },
                                                .onExit = [&] { log.push_back("exit"); },
                                                .cursor = "pointer",
                                                .child = box({})})})}));
  pointer(PointerPhase::hover, {10, 10}, 0, PointerKind::mouse);
  EXPECT_EQ(root.cursor(), "pointer");
  pointer(PointerPhase::hover, {20, 10}, 0, PointerKind::mouse);
  pointer(PointerPhase::hover, {80, 10}, 0, PointerKind::mouse);
  EXPECT_EQ(root.cursor(), "default");
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "exit"}));
}

}  // namespace
}  // namespace plumo::ui::test
