/*
 * Drives the row of window buttons through a fake window manager channel and checks layout,
 * labels, calls sent and hover colours. The handler logs each method name in `calls` and answers
 * "isMaximized" from `maximized`; emit() plays the other direction, an event from the window. Most
 * tests call showButtons() and then firstFrame(), because the buttons ask for the window state and
 * begin to listen only in the work that firstFrame() runs. Colours are read from rendered pixels
 * over a black screen, after the fake clock has been advanced.
 */
#include "app/screens/window_buttons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/platform/method_channels.h"
#include "app/screens/palette.h"
#include "tests/app/screens/pixels.h"
#include "tests/ui/ui_fixture.h"

using namespace plumo;
using namespace plumo::ui;
using app::kWindowManagerChannel;
using app::MethodChannels;
using app::test::near;
using app::test::overBlack;

namespace {

constexpr Size kView{400, 300};
constexpr double kScale = 4;

struct WindowButtonsTest : test::UiFixture {
  std::vector<std::string> calls;
  bool maximized = false;

  void SetUp() override {
    // Calls other than "isMaximized" get a null result. The lambda captures the fixture, so
    // TearDown() has to remove it.
    MethodChannels::instance().setHandler(kWindowManagerChannel, [this](const std::string& m, const nlohmann::json&) {
      calls.push_back(m);
      return app::ChannelResult(m == "isMaximized" ? nlohmann::json(maximized) : nlohmann::json());
    });
  }
  void TearDown() override { MethodChannels::instance().setHandler(kWindowManagerChannel, nullptr); }

  // A black screen under the buttons, so their translucency shows in the pixels.
  void showButtons(const app::MockPalette& palette = app::lightPalette) {
    show(app::plumoTheme(palette, app::withWindowButtons(box({.decoration = {.color = 0xFF000000}}))), kView);
  }
  void firstFrame() {
    // Runs the work that is already due, then flushes so that a changed label is visible to the
    // test.
    clock.runDue();
    root.flush();
  }
  void emit(const char* event) {
    MethodChannels::instance().emit(kWindowManagerChannel, event);
    root.flush();
  }
  void hover(Point at) { pointer(PointerPhase::hover, at, 0, PointerKind::mouse, 0); }
  // The pixel at a logical point, straight ARGB (the backdrop is opaque).
  uint32_t pixelAt(Point p) {
    // At scale 4 a logical point covers a 4 by 4 block of pixels. The added 1 steps inside it:
    // (388, 21) reads pixel (1553, 85).
    auto image = root.render(kScale);
    return image->pixel(static_cast<int>(p.x * kScale) + 1, static_cast<int>(p.y * kScale) + 1);
  }
  Point centreOf(const std::string& label) { return rectOf(label).value().center(); }
};

}  // namespace

TEST_F(WindowButtonsTest, RowSitsSixPixelsFromTheTopRightCorner) {
  showButtons();
  // The left edge is 400 - 6 - 30 = 364. Each further button lies 34 to the left, its width of 30
  // and a gap of 4, giving 330 and 296.
  EXPECT_EQ(rectOf("Close"), (Rect{400 - 6 - 30, 6, 30, 30}));
  EXPECT_EQ(rectOf("Maximise"), (Rect{400 - 6 - 64, 6, 30, 30}));
  EXPECT_EQ(rectOf("Minimise"), (Rect{400 - 6 - 98, 6, 30, 30}));
}

TEST_F(WindowButtonsTest, AsksWhetherMaximisedOnlyAfterTheFirstFrame) {
  maximized = true;
  showButtons();
  // Showing the row sends nothing yet, so it starts as "Maximise" although the window is
  // maximised. The answer corrects it after the first frame.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(shows("Maximise"));
  firstFrame();
  EXPECT_EQ(calls, std::vector<std::string>{"isMaximized"});
  EXPECT_TRUE(shows("Restore"));
  EXPECT_FALSE(shows("Maximise"));
}

TEST_F(WindowButtonsTest, WindowEventsSwitchTheMiddleButton) {
  showButtons();
  firstFrame();
  ASSERT_TRUE(shows("Maximise"));
  emit("maximize");
  EXPECT_TRUE(shows("Restore"));
  // A repeated event must leave the state as it is, not toggle it back.
  emit("maximize");
  EXPECT_TRUE(shows("Restore"));
  emit("unmaximize");
  EXPECT_TRUE(shows("Maximise"));
}

TEST_F(WindowButtonsTest, EachButtonSendsItsWindowCall) {
  showButtons();
  firstFrame();
  struct Case {
    const char* event;  // window state before the tap, or null
    const char* label;
    const char* method;
  } cases[] = {{nullptr, "Minimise", "minimize"},
               {nullptr, "Maximise", "maximize"},
               {"maximize", "Restore", "unmaximize"},
               {nullptr, "Close", "close"}};
  for (const auto& c : cases) {
    if (c.event) emit(c.event);
    // Drops the "isMaximized" question of the first frame and the call of the previous case, so
    // only this tap is compared.
    calls.clear();
    tap(centreOf(c.label));
    EXPECT_EQ(calls, std::vector<std::string>{c.method}) << c.label;
  }
}

TEST_F(WindowButtonsTest, HoveringCloseTurnsItRedWithAWhiteIconOver120ms) {
  showButtons();
  firstFrame();
  Point centre = centreOf("Close");
  Point ring = centre + Point{9, 0};  // inside the circle, clear of the icon
  uint32_t restingFill = pixelAt(ring);
  hover(centre);
  EXPECT_EQ(root.cursor(), "pointer");
  // Halfway through the 120 ms the fill must be neither the resting colour nor the final red.
  clock.advance(async::Millis(60));
  uint32_t halfway = pixelAt(ring);
  EXPECT_NE(halfway, restingFill);
  EXPECT_NE(halfway, 0xFFE81123u);
  clock.advance(async::Millis(60));
  EXPECT_EQ(pixelAt(ring), 0xFFE81123u);
  EXPECT_TRUE(near(pixelAt(centre), 0xFFFFFFFF));
  // A point far from the row, so the pointer leaves the button and the colour has to run back to
  // the one measured at the start.
  hover({10, 200});
  clock.advance(async::Millis(120));
  EXPECT_EQ(pixelAt(ring), restingFill);
}

TEST_F(WindowButtonsTest, HoveringTheOthersOnlyMakesThePanelOpaque) {
  struct Case {
    const app::MockPalette* palette;
    uint32_t panel;
  } cases[] = {{&app::lightPalette, 0xFFFCFCFD}, {&app::darkPalette, 0xFF1F2229}};
  for (const auto& c : cases) {
    showButtons(*c.palette);
    firstFrame();
    for (const char* label : {"Minimise", "Maximise"}) {
      Point ring = centreOf(label) + Point{9, 0};
      // At rest the panel is at 0.82 over black: for the dark panel 0x1F is 31, and 31 * 0.82
      // rounds to 25, or 0x19.
      EXPECT_TRUE(near(pixelAt(ring), overBlack(c.panel, 0.82))) << label;
      hover(centreOf(label));
      clock.advance(async::Millis(120));
      // Fully opaque, the black behind no longer counts and the pixel must match the panel
      // exactly.
      EXPECT_EQ(pixelAt(ring), c.panel) << label;
      // Brings this button back to rest before the next one is measured.
      hover({10, 200});
      clock.advance(async::Millis(120));
    }
  }
}

TEST_F(WindowButtonsTest, RemovedButtonsStopListening) {
  showButtons();
  firstFrame();
  // The row as a whole registers one listener, not one for each button.
  EXPECT_EQ(MethodChannels::instance().listenerCount(kWindowManagerChannel), 1u);
  show(box({}), kView);
  EXPECT_EQ(MethodChannels::instance().listenerCount(kWindowManagerChannel), 0u);
  emit("maximize");  // nobody left to call
}

TEST_F(WindowButtonsTest, ButtonsGoneBeforeTheirFirstFrameNeverListen) {
  showButtons();
  show(box({}), kView);
  // The work planned for the first frame comes due after the row has gone; it must neither ask for
  // the state nor register a listener.
  firstFrame();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(MethodChannels::instance().listenerCount(kWindowManagerChannel), 0u);
}
