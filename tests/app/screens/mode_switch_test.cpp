/*
 * Puts a two-segment mode switch on a test screen and checks its taps, its semantic roles and its
 * painted colours. showSwitch() passes a callback that only appends to `changes`, so a tap never
 * moves the selection here: a test calls showSwitch() again with the new mode. Segments are found
 * by label, either to tap them or to sample a pixel of their fill.
 */
#include "app/screens/mode_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/ui/ui_fixture.h"

using namespace plumo;
using namespace plumo::ui;
using app::AppMode;

namespace {

struct ModeSwitchTest : test::UiFixture {
  std::vector<AppMode> changes;
  app::MockPalette palette = app::lightPalette;

  void showSwitch(AppMode mode) {
    show(box({.decoration = {.color = 0xFFFFFFFF},
              .alignment = Alignment::center(),
              .child = app::modeSwitch({.palette = palette,
                                        .mode = mode,
                                        .onChanged = [this](AppMode m) { changes.push_back(m); }})}));
  }
  // A text entry may carry the same label as the button, so entries with the role "text" are
  // passed over. Nothing else under that label gives nullopt, which equals no expected role.
  std::optional<std::string> roleOf(const std::string& label) {
    for (auto& s : root.semantics())
      if (s.label == label && s.role != "text") return s.role;
    return std::nullopt;
  }
  // The segment's fill just inside its left end, clear of the label.
  uint32_t fillOf(const std::string& label) {
    // value() throws when the label is not on screen, so a missing segment fails the test.
    // Rendering at scale 1 makes logical coordinates pixel coordinates.
    Rect r = rectOf(label).value();
    auto image = root.render(1);
    return image->pixel(static_cast<int>(r.x + 5), static_cast<int>(r.center().y));
  }
};

}  // namespace

TEST_F(ModeSwitchTest, OnlyTheOtherSegmentReportsAChange) {
  showSwitch(AppMode::app);
  tap(rectOf("App")->center());
  EXPECT_TRUE(changes.empty());
  tap(rectOf("Chat")->center());
  EXPECT_EQ(changes, std::vector<AppMode>{AppMode::chat});
  changes.clear();
  showSwitch(AppMode::chat);
  // Chat is current now, so this tap must add nothing and the list ends up with the App entry
  // alone.
  tap(rectOf("Chat")->center());
  tap(rectOf("App")->center());
  EXPECT_EQ(changes, std::vector<AppMode>{AppMode::app});
}

TEST_F(ModeSwitchTest, TheCurrentSegmentIsASelectedButton) {
  showSwitch(AppMode::app);
  EXPECT_EQ(roleOf("App"), "button selected");
  EXPECT_EQ(roleOf("Chat"), "button");
  ASSERT_LT(rectOf("App")->x, rectOf("Chat")->x);
  showSwitch(AppMode::chat);
  EXPECT_EQ(roleOf("App"), "button");
  EXPECT_EQ(roleOf("Chat"), "button selected");
}

TEST_F(ModeSwitchTest, TheAccentMovesOver120ms) {
  showSwitch(AppMode::app);
  const uint32_t accent = palette.accent.argb, paper = 0xFFFFFFFF;
  EXPECT_EQ(fillOf("App"), accent);
  EXPECT_EQ(fillOf("Chat"), paper);
  showSwitch(AppMode::chat);
  // Half of the 120 ms: the fill is on its way and must equal neither end colour. The next 60 ms
  // complete the move.
  clock.advance(async::Millis(60));
  root.flush();
  EXPECT_NE(fillOf("Chat"), paper);
  EXPECT_NE(fillOf("Chat"), accent);
  clock.advance(async::Millis(60));
  root.flush();
  EXPECT_EQ(fillOf("Chat"), accent);
  EXPECT_EQ(fillOf("App"), paper);
}
