// The cover helpers and the switcher's rules: monograms, relative times on a fixed clock, the
// text colour on a cover, the heading, rows and empty note for a search, and the placement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/notebook/notebook_covers.h"
#include "app/notebook/notebook_menu_model.h"

namespace plumo::app {
namespace {

// Two words give the first character of each, one word gives its first two. The double space in
// "über  alles" adds no empty word, and a whole character such as an emoji counts as one, however
// many bytes it takes.
TEST(Covers, MonogramIsOneOrTwoUpperCasedCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"physics notes", "PN"}, {"  ", "?"}, {"", "?"}, {"x", "X"}, {"algebra", "AL"},
               {"über  alles", "ÜA"}, {"日本 語", "日語"}, {"😀x", "😀X"}};
  for (const auto& c : cases) EXPECT_EQ(monogramOf(c.name), c.expected) << c.name;
}

TEST(Covers, RelativeTimeOnAFixedClock) {
  const int64_t now = 1'800'000'000'000;
  auto clock = [now] { return now; };
  auto ago = [&](int64_t ms) { return relativeTime(now - ms, clock); };
  const int64_t s = 1000, min = 60 * s, h = 60 * min;
  // Zero stands for no time at all and gets a dash, not an age counted from the epoch.
  EXPECT_EQ(relativeTime(0, clock), "—");
  EXPECT_EQ(ago(44 * s), "now");
  EXPECT_EQ(ago(-5 * min), "now");  // a time in the future
  // "now" ends just below 45 seconds, and minutes are cut to whole ones, so 45 / 60 reads as 0.
  EXPECT_EQ(ago(45 * s), "0m ago");
  EXPECT_EQ(ago(90 * min), "1h ago");
  EXPECT_EQ(ago(30 * h), "yesterday");
  // Elapsed hours decide, not the calendar: "yesterday" still holds at 47 hours and gives way to
  // "2d ago" at 48.
  EXPECT_EQ(ago(47 * h), "yesterday");
  EXPECT_EQ(ago(48 * h), "2d ago");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The zone is set to UTC above because the day shown depends on it. 240 hours are ten days back
  // from 15 January.
  EXPECT_EQ(ago(240 * h), "Jan 5");  // 2027-01-05, no year
}

TEST(Covers, ForegroundReadsOnTheCover) {
  EXPECT_EQ(coverForeground(0xFF6C8EF5), 0xFFFFFFFFu);
  // A light cover gets black at alpha 0xDE, about 87 percent; the other two covers get opaque
  // white.
  EXPECT_EQ(coverForeground(0xFFF5F5F5), 0xDE000000u);
  EXPECT_EQ(coverForeground(0xFF1F1F2A), 0xFFFFFFFFu);
}

std::vector<bridge::NotebookMetaDto> library(int n) {
  std::vector<bridge::NotebookMetaDto> out;
  for (int i = 0; i < n; ++i) {
    bridge::NotebookMetaDto m{};
    m.id = "n" + std::to_string(i);
    m.name = "Notebook " + std::to_string(i);
    out.push_back(m);
  }
  return out;
}

TEST(Switcher, EmptySearchShowsTheFiveMostRecent) {
  auto view = notebookMenuView(library(8), "");
  // The heading counts all eight notebooks although only the first five become rows, in the order
  // given.
  EXPECT_EQ(view.heading, "Recent · 8");
  ASSERT_EQ(view.rows.size(), 5u);
  EXPECT_EQ(view.rows.front().id, "n0");
  EXPECT_FALSE(view.emptyNote);
  auto empty = notebookMenuView({}, "");
  EXPECT_EQ(empty.heading, "Recent · 0");
  EXPECT_EQ(empty.emptyNote, "No notebooks match “”.");
}

TEST(Switcher, SearchMatchesNameOrSubjectCaseInsensitively) {
  auto notebooks = library(3);
  notebooks[1].name = "Algebra";
  notebooks[1].subject = "Maths";
  // The spaces around the query are dropped, and the match comes from the subject, as the name is
  // Algebra.
  auto view = notebookMenuView(notebooks, " maths ");
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].name, "Algebra");
  EXPECT_EQ(view.heading, "1 match");
  EXPECT_EQ(notebookMenuView(notebooks, "NOTEBOOK").heading, "2 matches");
  auto none = notebookMenuView(notebooks, "xyz");
  EXPECT_EQ(none.heading, "0 matches");
  EXPECT_EQ(none.emptyNote, "No notebooks match “xyz”.");
}

TEST(Switcher, HangsUnderTheAnchorInsideTheScreen) {
  // 932 + 340 = 1272 keeps 8 from the right edge, and 600 + 108 = 708 keeps 12 from the bottom.
  auto at = placeNotebookMenu(1000, 700, 1280, 720);
  EXPECT_EQ(at.left, 932);
  EXPECT_EQ(at.top, 600);
  EXPECT_EQ(at.maxHeight, 108);
  EXPECT_EQ(at.width, 340);
  // An anchor off the left edge is held at 8; with room below, the menu sits 4 under the anchor,
  // 40 + 4 = 44.
  auto left = placeNotebookMenu(-20, 40, 1280, 720);
  EXPECT_EQ(left.left, 8);
  EXPECT_EQ(left.top, 44);
}

}  // namespace
}  // namespace plumo::app
