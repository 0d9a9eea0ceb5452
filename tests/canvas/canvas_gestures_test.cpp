// Tool shortcuts, multi-finger taps, the stylus barrel and the multi-touch tracker, without a
// display.
#include <gtest/gtest.h>

#include "canvas/gestures/canvas_gestures.h"
#include "canvas/tools/tool_shortcuts.h"
#include "ui/input.h"

namespace plumo::canvas {
namespace {

using app::BrushTool;

TEST(ToolShortcuts, KeysCycleAndNames) {
  struct Case {
    uint32_t key;
    std::optional<BrushTool> tool;
  } cases[] = {{'p', BrushTool::pen},         {'B', BrushTool::pencil}, {'e', BrushTool::eraser},
               {'h', BrushTool::highlighter}, {'L', BrushTool::select}, {'v', BrushTool::pan},
               {'x', std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(toolForKey(c.key), c.tool) << char(c.key);
  EXPECT_EQ(nextTool(BrushTool::pen), BrushTool::eraser);
  EXPECT_EQ(nextTool(BrushTool::eraser), BrushTool::pan);
  EXPECT_EQ(nextTool(BrushTool::pan), BrushTool::pen);
  // The cycle is pen, eraser, pan and back to pen. The pencil and the lasso are outside it and
  // enter at the pen.
  EXPECT_EQ(nextTool(BrushTool::pencil), BrushTool::pen);
  EXPECT_EQ(nextTool(BrushTool::select), BrushTool::pen);
}

struct ShortcutProbe {
  app::BrushConfig brush;
  std::vector<std::string> flashes;
  int cleared = 0;
  // The four callbacks hold `this`, so the probe has to outlive each host made from it. In order
  // they read the brush, write it, clear the selection and show a flash.
  ToolShortcutHost host() {
    return {[this] { return brush; }, [this](app::BrushConfig b) { brush = b; }, [this] { ++cleared; },
            [this](std::string t) { flashes.push_back(std::move(t)); }};
  }
};

TEST(ToolShortcuts, SwitchingFlashesAndDropsTheSelectionExceptForTheLasso) {
  ShortcutProbe p;
  setToolByShortcut(p.host(), BrushTool::pen);  // already chosen: nothing
  EXPECT_TRUE(p.flashes.empty());
  for (BrushTool t : {BrushTool::pencil, BrushTool::pen, BrushTool::highlighter, BrushTool::eraser, BrushTool::select,
                      BrushTool::pan})
    setToolByShortcut(p.host(), t);
  EXPECT_EQ(p.flashes, (std::vector<std::string>{"Pencil", "Pen", "Marker", "Eraser", "Lasso", "Pan"}));
  // Six switches, of which the one to the lasso leaves the selection alone: 6 − 1 = 5.
  EXPECT_EQ(p.cleared, 5);
  EXPECT_EQ(p.brush.tool, BrushTool::pan);
}

TEST(StylusBarrel, HoldingSwitchesAndReleasingBringsBackTheTool) {
  ShortcutProbe p;
  StylusBarrel barrel;
  // Passes the whole button mask and the current tool on each call, so the barrel itself has to
  // tell a new press from a held one.
  auto sync = [&](uint32_t buttons) {
    barrel.sync(buttons, p.brush.tool, [&](BrushTool t) { setToolByShortcut(p.host(), t); });
  };
  sync(ui::kBarrelButton);
  sync(ui::kBarrelButton);  // still held: no second flash
  // Goes from the eraser straight to the lasso. The tool remembered must stay the pen from before
  // the first press, or the release below would bring back the eraser.
  sync(ui::kBarrelButton | ui::kSecondBarrelButton);
  sync(0);
  sync(0);
  EXPECT_EQ(p.flashes, (std::vector<std::string>{"Eraser", "Lasso", "Pen"}));
  EXPECT_EQ(p.brush.tool, BrushTool::pen);
  // With nothing remembered, the next press starts from whatever tool is chosen then.
  EXPECT_FALSE(barrel.toolBefore());
}

struct TapProbe {
  MultiFingerTap tap;
  std::vector<int> taps;
  int seconds = 0;
  TapProbe() {
    tap.onTap = [this](int n) { taps.push_back(n); };
    tap.onSecondFinger = [this] { ++seconds; };
  }
};

TEST(MultiFingerTap, TwoAndThreeFingerTapsFireAndSpoiledOnesDoNot) {
  // The rows sit at the limits: a release at 400 and a travel of 24 still make a tap, while 450 or
  // 25 spoil it. Four fingers never count, nor do two with a mouse button down beside them.
  struct Case {
    const char* name;
    int fingers;
    int64_t upAt;
    double travel;
    bool mouse;
    std::vector<int> want;
  } cases[] = {
      {"two", 2, 100, 0, false, {2}},       {"three", 3, 400, 24, false, {3}},
      {"too slow", 2, 450, 0, false, {}},   {"moved 25", 2, 100, 25, false, {}},
      {"four", 4, 100, 0, false, {}},       {"with a mouse", 2, 100, 0, true, {}},
  };
  for (const Case& c : cases) {
    TapProbe p;
    // Every finger goes down at time 0, so upAt is also how long the touch lasts.
    for (int i = 0; i < c.fingers; ++i) p.tap.onPointerDown(i + 1, true, {10.0 * i, 0}, 0);
    if (c.mouse) p.tap.onPointerDown(99, false, {0, 0}, 10);
    p.tap.onPointerMove(1, {0, c.travel});
    for (int i = 0; i < c.fingers; ++i) p.tap.onPointerUp(i + 1, c.upAt, false);
    if (c.mouse) p.tap.onPointerUp(99, c.upAt, false);
    EXPECT_EQ(p.taps, c.want) << c.name;
  }
}

TEST(MultiFingerTap, FourFingersWithOneLiftingEarlyDoNothingAndACancelSpoils) {
  TapProbe p;
  p.tap.onPointerDown(1, true, {}, 0);
  p.tap.onPointerDown(2, true, {}, 0);
  // Fires when the second finger lands, before it is known whether the touch will become a tap.
  EXPECT_EQ(p.seconds, 1);
  p.tap.onPointerDown(3, true, {}, 0);
  p.tap.onPointerUp(3, 10, false);
  // Finger 3 is already up, so with 4 and 5 there are four down at once. Their quick release must
  // not pass for a tap of two or three.
  p.tap.onPointerDown(4, true, {}, 20);
  p.tap.onPointerDown(5, true, {}, 20);
  for (int i : {1, 2, 4, 5}) p.tap.onPointerUp(i, 100, false);
  EXPECT_TRUE(p.taps.empty());
  // All fingers have lifted, so the same ids begin a new touch. Both end within 50 ms, and it is
  // the cancel of the first alone that spoils it.
  p.tap.onPointerDown(1, true, {}, 200);
  p.tap.onPointerDown(2, true, {}, 200);
  p.tap.onPointerUp(1, 250, true);
  p.tap.onPointerUp(2, 250, false);
  EXPECT_TRUE(p.taps.empty());
}

TEST(InkTouches, PalmPanAndLift) {
  InkTouches t;
  t.down(1, {0, 0}, true);
  EXPECT_FALSE(t.down(2, {100, 100}, false));  // a palm while the pen writes
  EXPECT_EQ(t.gesture(), InkGesture::writing);
  // up returns true when the lifted pointer had been writing a stroke; a panning finger gives
  // false, as below.
  EXPECT_TRUE(t.up(1));
  t.cancel(2);
  EXPECT_EQ(t.gesture(), InkGesture::none);

  // One finger alone writes. down returns true only on the next line, where a second finger turns
  // the writing into a pan.
  EXPECT_FALSE(t.down(10, {0, 0}, false));
  EXPECT_TRUE(t.down(11, {30, 0}, false));  // the finger's stroke is abandoned
  EXPECT_EQ(t.gesture(), InkGesture::panning);
  EXPECT_FALSE(t.down(12, {60, 0}, false));
  // The pan follows the mean of the fingers: one of three moving by 30 shifts it by 30 / 3 = 10.
  EXPECT_EQ(*t.move(10, {0, 30}), (ui::Point{0, 10}));
  EXPECT_FALSE(t.up(12));
  // Lifting one of three does not make the pan jump.
  EXPECT_EQ(*t.move(11, {30, 0}), (ui::Point{0, 0}));
  // With two fingers left the same move of 30 counts for half: 15.
  EXPECT_EQ(*t.move(11, {30, 30}), (ui::Point{0, 15}));
  EXPECT_FALSE(t.move(99, {0, 0}));
  EXPECT_FALSE(t.up(10));
  EXPECT_FALSE(t.up(11));  // a pan ends without a stroke
  EXPECT_EQ(t.gesture(), InkGesture::none);
  EXPECT_FALSE(t.down(20, {0, 0}, false));
  EXPECT_TRUE(t.up(20));  // one finger wrote
}

}  // namespace
}  // namespace plumo::canvas
