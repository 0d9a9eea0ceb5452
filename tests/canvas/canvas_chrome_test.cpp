// The canvas chrome's rules apart from its elements: dock placement, the tutor column, the
// slide-away reveal, the save indicator, the rails' reordering and session lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "canvas/widgets/chrome_text.h"
#include "canvas/widgets/dock_layout.h"

namespace plumo::canvas {
namespace {

TEST(DockLayout, ResolveTable) {
  // The rows at 810 and 800 bracket the switch for an open panel of 520: 290 left over sets the
  // second flag, 280 left over sets the third instead. An infinite or NaN width counts as roomy.
  // Practice gives the second flag alone, even at 800 with the panel open.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    bool panelOpen, boardOnSide, practice;
    double width, panelWidth;
    DockLayout want;
  } cases[] = {
      {false, true, true, 1000, 0, {false, true, false}},   {true, true, true, 800, 520, {false, true, false}},
      {false, false, false, 1000, 0, {false, false, false}}, {false, true, false, 1000, 0, {true, true, false}},
      {true, false, false, 810, 520, {false, true, false}},  {true, false, false, 800, 520, {false, false, true}},
      {true, true, false, 2000, 520, {true, true, true}},    {true, false, false, inf, 520, {false, true, false}},
      {true, false, false, std::nan(""), 520, {false, true, false}},
  };
  for (const Case& c : cases) {
    DockLayout got = DockLayout::resolve(c.panelOpen, c.boardOnSide, c.practice, c.width, c.panelWidth);
    EXPECT_EQ(got, c.want) << c.panelOpen << c.boardOnSide << c.practice << " " << c.width;
  }
}

TEST(DockLayout, LiftColumnAndPanelWidths) {
  EXPECT_EQ(toolkitLift(false, 500), 30);
  EXPECT_EQ(toolkitLift(true, 100), 138);
  // 200 gives 200 + 12, while 100 above gives 138, more than the 112 the same sum would make, so a
  // small height does not lower the lift in step.
  EXPECT_EQ(toolkitLift(true, 200), 212);
  EXPECT_EQ(ruvoColumnWidth(0, 1280), 360);
  EXPECT_EQ(ruvoColumnWidth(400, 1280), 328);
  // With 0 as the first argument the column is 360 wide, but no wider than the second argument:
  // 200 here.
  EXPECT_EQ(ruvoColumnWidth(0, 200), 200);
  EXPECT_EQ(ruvoPanelWidth(0, 1280), 570);
  EXPECT_EQ(ruvoPanelWidth(300, 1280), 340);
  EXPECT_FALSE(isSmallTouchScreen(360));  // a desktop, whatever its size
  EXPECT_TRUE(isSmallTouchScreen(360, true));
  EXPECT_FALSE(isSmallTouchScreen(600, true));
}

TEST(SlideAwayReveal, DragFlingAndSettle) {
  SlideAwayReveal r;
  r.drag(1);
  EXPECT_DOUBLE_EQ(r.value(), 1 - 1.0 / 120);  // before layout: 1/120 per unit
  r.set(1);
  // Leaves the value at 1 − 5/120, about 0.96. The toolkit is almost fully shown, so the next
  // check proves that speed outweighs position.
  r.drag(5);
  EXPECT_EQ(r.settleTarget(400), 0);  // a fast downward fling hides
  EXPECT_EQ(r.settleTarget(-400), 1);
  // Half way itself settles as shown; 0.49 below already hides.
  r.set(0.5);
  EXPECT_EQ(r.settleTarget(0), 1);
  r.set(0.49);
  EXPECT_EQ(r.settleTarget(0), 0);
  // From here one unit is 1/200. Dragging 500 would give 1 − 2.5 = −1.5 and is held at 0; dragging
  // −1000 back would give 5 and is held at 1.
  r.setTravel(200);
  r.set(1);
  r.drag(500);
  EXPECT_EQ(r.value(), 0);
  r.drag(-1000);
  EXPECT_EQ(r.value(), 1);
  r.set(0.5);
  // The time is in proportion to the way left: half of a full slide's 220 ms.
  EXPECT_DOUBLE_EQ(r.slideMs(0), 110);
  EXPECT_EQ(r.toggleTarget(), 0);
}

TEST(SaveIndicator, EveryStatusAndItsOverrides) {
  struct Case {
    app::SyncStatus status;
    const char* label;
    uint32_t color;
  } cases[] = {
      {app::SyncStatus::localOnly, "Saved", 0xFF2E7D77},     {app::SyncStatus::synced, "Synced", 0xFF2E7D77},
      {app::SyncStatus::dirty, "Unsaved", 0xFFC67F14},       {app::SyncStatus::syncing, "Saving…", 0xFFC67F14},
      {app::SyncStatus::conflict, "Conflict", 0xFFB5322A},   {app::SyncStatus::failed, "Save failed", 0xFFB5322A},
      {app::SyncStatus::tooLarge, "Too large to back up", 0xFFB5322A},
  };
  for (const Case& c : cases) {
    SaveChip chip = saveIndicator(c.status, false, 0);
    EXPECT_EQ(chip.label, c.label);
    EXPECT_EQ(chip.color, c.color) << c.label;
    // The flag wins over each status in the table, conflict and failed included, and so does the
    // count of 2 in the next check, colour and all.
    EXPECT_EQ(saveIndicator(c.status, true, 0).label, "Saving…");
    EXPECT_EQ(saveIndicator(c.status, false, 2).label, "Save failed");
    EXPECT_EQ(saveIndicator(c.status, false, 2).color, 0xFFB5322Au);
  }
  EXPECT_EQ(saveIndicator(app::SyncStatus::syncing, false, 0).icon, SaveIcon::spinner);
}

TEST(SideRails, SessionLines) {
  // Hour 0 has to read as 12 am and hour 12 as 12 pm; a bare hour % 12 would print 0 for both.
  EXPECT_EQ(sessionTitleLine("", 0, 5), "Session at 12:05 am");
  EXPECT_EQ(sessionTitleLine("Fractions", 0, 5), "Fractions");
  EXPECT_EQ(sessionClock(12, 0), "12:00 pm");
  // A length under one minute is left out. 125 seconds below are cut to whole minutes: 2.
  EXPECT_EQ(sessionDetailLine(13, 40, 59, false), "1:40 pm");
  EXPECT_EQ(sessionDetailLine(13, 40, 125, true), "1:40 pm · 2 min · lecture");
  // Row 35 of 40 lies 35/39 of the way from the first to the last: 35/39 × 1950 = 1750. A single
  // row would make the divisor 0, so it gives 0.
  EXPECT_DOUBLE_EQ(revealEstimate(35, 40, 1950), 35.0 / 39 * 1950);
  EXPECT_EQ(revealEstimate(0, 1, 100), 0);
}

TEST(Toolkit, RibbonWidthAndSelectionText) {
  // The ribbon is the given width less 56, kept between 0 and 392: 200 gives 144, 2000 would give
  // 1944 and is cut to 392, and 20 would give −36 and is raised to 0.
  EXPECT_EQ(toolkitRibbonWidth(200), 144);
  EXPECT_EQ(toolkitRibbonWidth(448), 392);
  EXPECT_EQ(toolkitRibbonWidth(2000), 392);
  EXPECT_EQ(toolkitRibbonWidth(20), 0);
  EXPECT_EQ(selectedCountText(1), "1 selected");
}

}  // namespace
}  // namespace plumo::canvas
