// The desk header on the fake clock (local time is UTC here): greeting by the hour, the guest's
// welcome and pill, the sync chip's texts, the unread badge and the narrow/wide switch.
#include "desk/panels/desk_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/async/fake_scheduler.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// Monday 14 December 2026, 00:00 UTC.
constexpr double kMidnight = 1'797'206'400'000.0;
// Milliseconds for a time on that Monday: at(9, 0) is 540 minutes, or 32,400,000 ms, after
// midnight.
double at(int hour, int minute) { return kMidnight + (hour * 60.0 + minute) * 60'000.0; }

// Shows the header at a chosen moment. The time is fixed when the fake clock is built, so every
// show() makes a new clock, scheduler scope and root instead of reusing them.
struct HeaderTest : ::testing::Test {
  HeaderTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  std::unique_ptr<async::FakeScheduler> clock;
  std::unique_ptr<async::ScopedScheduler> scoped;
  std::unique_ptr<ui::UiRoot> root;

  // The returned root lives only until the next call, so a reference from an earlier show() must
  // not be used after it.
  ui::UiRoot& show(DeskHeaderProps p, double nowMillis = at(9, 0)) {
    // Taken down in the reverse order of construction: the root and the scope were built on the
    // old clock, and the old scope has to end before a new one begins.
    root.reset();
    scoped.reset();
    clock = std::make_unique<async::FakeScheduler>(nowMillis);
    scoped = std::make_unique<async::ScopedScheduler>(*clock);
    root = std::make_unique<ui::UiRoot>(*clock);
    root->resize({p.windowWidth, 300});
    root->setContent(deskHeader(std::move(p)));
    root->flush();
    return *root;
  }
};

TEST_F(HeaderTest, TheGreetingFollowsTheLocalHour) {
  struct Case {
    int hour, minute;
    const char* greeting;
  } cases[] = {{11, 59, "Good morning"}, {12, 0, "Good afternoon"}, {16, 59, "Good afternoon"}, {17, 0, "Good evening"}};
  // The cases sit on both sides of each change: 11:59 is still morning and 12:00 afternoon, 16:59
  // is afternoon and 17:00 evening.
  for (const auto& c : cases) {
    auto& r = show({.name = "Ada"}, at(c.hour, c.minute));
    EXPECT_TRUE(test::find(r, "heading", std::string(c.greeting) + ", Ada")) << c.hour << ":" << c.minute << "\n"
                                                                              << r.semanticDump();
  }
  // Reads the root left by the last case, 17:00 on the same day.
  EXPECT_TRUE(test::find(*root, "heading", "Monday \u00B7 14 December"));
}

TEST_F(HeaderTest, AGuestIsWelcomedAndOfferedTheSignIn) {
  int signIns = 0;
  auto& guest = show({.isGuest = true, .onSignIn = [&] { ++signIns; }});
  EXPECT_TRUE(test::find(guest, "heading", "Welcome to plumo"));
  auto pill = test::find(guest, "button", "Sign in with Google");
  ASSERT_TRUE(pill);
  test::tap(guest, *pill);
  EXPECT_EQ(signIns, 1);

  // A guest who gave a name in onboarding is greeted by it, and still offered the sign-in.
  auto& named = show({.name = "Mira", .isGuest = true});
  EXPECT_TRUE(test::find(named, "heading", "Good morning, Mira")) << named.semanticDump();
  EXPECT_TRUE(test::find(named, "button", "Sign in with Google"));

  auto& member = show({.name = "Ada"});
  EXPECT_FALSE(test::shows(member, "Welcome to plumo"));
  EXPECT_FALSE(test::find(member, "button", "Sign in with Google"));
}

TEST_F(HeaderTest, TheSyncChipAndTheBadge) {
  using S = app::SyncStatus;
  struct Case {
    S status;
    int pending;
    // Empty means that no chip may appear at all, as for localOnly even with 3 changes pending.
    std::optional<std::string> chip;
  } cases[] = {{S::localOnly, 3, std::nullopt},          {S::dirty, 1, "Waiting to sync"},
               {S::dirty, 3, "3 waiting to sync"},        {S::failed, 1, "Sync failed"},
               {S::failed, 0, "Sync failed"},             {S::failed, 4, "4 didn't sync"},
               {S::synced, 0, "All synced"},              {S::tooLarge, 0, "Too large to back up"}};
  // The count is named only from two upwards: one waiting change gives "Waiting to sync" and three
  // give "3 waiting to sync". A failure with 0 or 1 pending reads the same.
  for (const auto& c : cases) {
    auto& r = show({.name = "Ada", .syncStatus = c.status, .pendingCount = c.pending});
    bool anyChip = false;
    // Looks for the prefix alone, so a chip with any other text would also be noticed where none
    // is expected.
    for (const auto& n : r.semantics()) anyChip |= n.label.rfind("Sync status: ", 0) == 0;
    if (c.chip) {
      EXPECT_TRUE(test::find(r, "status", "Sync status: " + *c.chip)) << *c.chip << "\n" << r.semanticDump();
    } else {
      EXPECT_FALSE(anyChip);
    }
  }
  // Zero unread messages must leave out the badge, not show a "0".
  EXPECT_FALSE(test::find(show({.unread = 0}), "badge", "0"));
  bool badge = false;
  for (const auto& n : show({.unread = 99}).semantics()) badge |= n.role == "badge" && n.label == "99";
  EXPECT_TRUE(badge);
}

TEST_F(HeaderTest, TheSyncChipOpensDevicesAndSync) {
  int opened = 0;
  auto& r = show({.name = "Ada", .syncStatus = app::SyncStatus::failed, .onSync = [&] { ++opened; }});
  auto chip = test::find(r, "status", "Sync status: Sync failed");
  ASSERT_TRUE(chip) << r.semanticDump();
  test::tap(r, *chip);
  EXPECT_EQ(opened, 1);
}

TEST_F(HeaderTest, NarrowBelow720) {
  EXPECT_TRUE(test::find(show({.windowWidth = 719}), "header", "narrow"));
  EXPECT_TRUE(test::find(show({.windowWidth = 720}), "header", "wide"));
}

}  // namespace
}  // namespace plumo::desk
