// The month grid of the date picker, and the picker answered through its dialog.
#include "desk/plan/date_picker.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// Checks the month grid as plain data, then drives the picker's dialog by tapping nodes found by
// role and label. pickDate gives a task that finishes on OK or Cancel, so the tests check done
// before they call get. Both ends of the allowed range can be chosen.
TEST(MonthGrid, DaysOutsideTheRangeCannotBeChosen) {
  MonthView v = monthView(2026, 12, {2026, 12, 10}, {2027, 2, 1}, CivilDate{2026, 12, 12});
  EXPECT_EQ(v.title, "December 2026");
  ASSERT_EQ(v.cells.size(), 1u + 31u);  // 1 December 2026 is a Tuesday
  EXPECT_EQ(v.cells[0].day, 0);
  // After one blank cell, day d sits at index 1 + (d - 1).
  EXPECT_FALSE(v.cells[1 + 8].selectable);  // the 9th
  EXPECT_TRUE(v.cells[1 + 9].selectable);   // the 10th
  EXPECT_TRUE(v.cells[1 + 11].selected);
  EXPECT_FALSE(v.canGoBack);
  EXPECT_TRUE(v.canGoForward);
  MonthView feb = monthView(2027, 2, {2026, 12, 10}, {2027, 2, 1}, std::nullopt);
  EXPECT_EQ(feb.cells.size(), 28u);  // 1 February 2027 is a Monday
  EXPECT_TRUE(feb.cells[0].selectable);
  EXPECT_FALSE(feb.cells[1].selectable);
  EXPECT_FALSE(feb.canGoForward);
  // A date past the end is not moved to the nearest allowed day; it gives no choice.
  EXPECT_EQ(initialChoice({2027, 3, 1}, {2026, 12, 10}, {2027, 2, 1}), std::nullopt);
  EXPECT_EQ(initialChoice({2027, 2, 1}, {2026, 12, 10}, {2027, 2, 1}), (CivilDate{2027, 2, 1}));
}

struct PickerTest : ::testing::Test {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  OverlayDatePicker picker{root, app::lightPalette};
  PickerTest() {
    root.resize({800, 700});
    root.setContent(ui::box({}));
    root.flush();
  }
  void tapNode(const std::string& role, const std::string& label) {
    // Lays out what the last tap changed, so the lookup sees the current month and buttons.
    root.flush();
    auto n = test::find(root, role, label);
    ASSERT_TRUE(n) << role << " " << label;
    test::tap(root, *n);
  }
};

TEST_F(PickerTest, AChosenDayIsConfirmed) {
  auto task = picker.pickDate({2026, 12, 15}, {2026, 12, 1}, {2027, 1, 31});
  tapNode("day", "20");
  // Changing the month does not end the task, and the day picked afterwards replaces the 20th.
  tapNode("button", "Next month");
  tapNode("day", "3");
  tapNode("button", "OK");
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.get(), (CivilDate{2027, 1, 3}));
}

TEST_F(PickerTest, AnInitialDateOutsideOpensOnItsMonthUnchosenAndCancelGivesNone) {
  auto task = picker.pickDate({2026, 11, 20}, {2026, 12, 1}, {2027, 1, 31});
  root.flush();
  EXPECT_TRUE(test::find(root, "date picker", "November 2026"));
  EXPECT_TRUE(test::find(root, "day disabled", "20"));
  // November lies before the range, so nothing is chosen and there is nothing to confirm.
  EXPECT_TRUE(test::find(root, "button disabled", "OK"));
  tapNode("button", "Cancel");
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.get(), std::nullopt);
}

}  // namespace
}  // namespace plumo::desk
