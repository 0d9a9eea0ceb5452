// The goal windows' rules without a screen: card and menu texts, the form's file and readiness
// rules, away days, readiness and the proposal's rows; the plan file reader on real files; and the
// desk's line icons drawn beside a text.
#include "desk/goals/goals_logic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/platform/platform_utils.h"
#include "base/async/fake_scheduler.h"
#include "desk/goals/goal_parts.h"
#include "desk/plan/plan_icons.h"
#include "desk/study/study_paint.h"
#include "desk/study/study_parts.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk::goals {
namespace {

// Dates are made by appending one digit to "2027-01-0", so away = 2 gives 2027-01-01 and
// 2027-01-02, and a count above 9 would stop producing well-formed dates. Fields not set here keep
// their defaults.
app::DremaGoal goal(int64_t weekday, int64_t weekend, size_t away) {
  app::DremaGoal g;
  g.id = 1;
  g.weekdayMins = weekday;
  g.weekendMins = weekend;
  for (size_t i = 0; i < away; ++i) g.blackouts.push_back("2027-01-0" + std::to_string(i + 1));
  return g;
}

// Zero minutes on one side show as a dash, and zero away days drop that segment. Only the minutes
// decide between text and prompt: with both at zero, three away days still give the question.
TEST(GoalCard, TheTimeLineSaysWhatIsSetOrAsks) {
  struct Case {
    int64_t weekday, weekend;
    size_t away;
    std::string text;
    bool prompt;
  } cases[] = {
      {60, 0, 1, "1 h weekdays \u00b7 \u2014 weekends \u00b7 1 day off", false},
      {90, 0, 0, "1 h 30 min weekdays \u00b7 \u2014 weekends", false},
      {0, 30, 2, "\u2014 weekdays \u00b7 30 min weekends \u00b7 2 days off", false},
      {0, 0, 3, "How much time do you have?", true},
  };
  for (const auto& c : cases) {
    TimeLine t = availabilityLine(goal(c.weekday, c.weekend, c.away));
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.prompt, c.prompt) << c.text;
  }
}

// Keeps the menu's order, so the comparisons below fail on a reordered entry as well as on a
// missing one.
std::vector<std::string> labels(const app::DremaGoal& g) {
  std::vector<std::string> out;
  for (const auto& e : goalMenuEntries(g)) out.push_back(e.label);
  return out;
}

TEST(GoalCard, TheMenuOffersWhatTheGoalAllows) {
  app::DremaGoal plain;
  EXPECT_EQ(labels(plain), (std::vector<std::string>{"Make primary", "Set target date", "Remove"}));
  app::DremaGoal full;
  full.isPrimary = true;
  full.examDate = "not a date";  // the menu looks only at whether there is text
  full.courseId = 4;
  EXPECT_EQ(labels(full), (std::vector<std::string>{"Change date", "Clear date", "Refine plan", "Remove"}));
  // An empty date counts as no date: "Clear date" goes and "Change date" turns back into "Set
  // target date", while the course still brings "Refine plan".
  full.examDate = "";
  EXPECT_EQ(labels(full), (std::vector<std::string>{"Set target date", "Refine plan", "Remove"}));
}

TEST(GoalForm, FileTypesComeFromTheExtension) {
  std::pair<const char*, const char*> cases[] = {{"pdf", "application/pdf"}, {"PNG", "image/png"}, {"jpg", "image/jpeg"},
                                                 {"JPEG", "image/jpeg"},     {"webp", "image/webp"}, {"gif", "application/octet-stream"},
                                                 {"", "application/octet-stream"}};
  // Case is ignored when matching, and an extension without its own type, or none at all, falls
  // back to the generic binary type.
  for (auto [ext, mime] : cases) EXPECT_EQ(mimeFor(ext), mime) << ext;
  // Only the part after the last dot counts, and its case is kept, which is why mimeFor has to
  // accept "JPEG" as well as "jpg".
  EXPECT_EQ(extensionOf("notes.scan.JPEG"), "JPEG");
  EXPECT_EQ(extensionOf("README"), "");
}

// A started kilobyte counts as a whole one: 1024 bytes is 1 KB and 1025 is 2 KB, while zero stays
// 0 KB. A missing name is replaced by "file".
TEST(GoalForm, TheFileLineRoundsKilobytesUp) {
  EXPECT_EQ(fileLine(std::string("a.pdf"), 1), "a.pdf  \u00b7  1 KB");
  EXPECT_EQ(fileLine(std::string("a.pdf"), 1024), "a.pdf  \u00b7  1 KB");
  EXPECT_EQ(fileLine(std::string("a.pdf"), 1025), "a.pdf  \u00b7  2 KB");
  EXPECT_EQ(fileLine(std::nullopt, 0), "file  \u00b7  0 KB");
}

// The mode picks the one source that counts. Pasted text doesn't make file mode ready without
// bytes, and text left over from earlier doesn't block it once bytes are there. A name or pasted
// text of nothing but whitespace counts as empty.
TEST(GoalForm, APlanIsReadyWithANameAndTheChosenModesSource) {
  struct Case {
    const char* name;
    bool fromFile, bytes;
    const char* pasted;
    bool ready;
  } cases[] = {
      {"Organic", false, false, "chapters", true},  {"   ", false, false, "chapters", false},
      {"Organic", false, false, "  \n ", false},    {"Organic", true, false, "chapters", false},
      {"Organic", true, true, "", true},            {"Organic", true, true, "pasted earlier", true},
      {"", true, true, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(planReady(c.name, c.fromFile, c.bytes, c.pasted), c.ready) << c.name << "/" << c.fromFile << c.bytes << "/" << c.pasted;
}

TEST(AvailabilitySheet, AwayDaysStaySortedAndSingle) {
  // Out of order on purpose: a repeat must return the list untouched, while a new day sorts the
  // whole list.
  std::vector<std::string> stored{"2027-03-09", "2027-01-02"};
  EXPECT_EQ(withAwayDay(stored, "2027-03-09"), stored) << "a repeat changes nothing, not even the order";
  EXPECT_EQ(withAwayDay(stored, "2027-02-01"), (std::vector<std::string>{"2027-01-02", "2027-02-01", "2027-03-09"}));
  // Removal takes out the first match only, so the second "x" stays. Matching is on the text,
  // which need not be a date.
  EXPECT_EQ(withoutAwayDay({"x", "2027-01-02", "x"}, "x"), (std::vector<std::string>{"2027-01-02", "x"}));
}

TEST(GoalAnalytics, ReadinessWeighsCoverageAndLevel) {
  app::DremaStudyDashboard d;
  // A has half its topics covered and B has none to cover, so B checks that a zero total gives 0
  // instead of a division by zero.
  d.subjects = {{"A", 5, 10}, {"B", 0, 0}};
  d.levels = {{"A", "Foundation"}, {"A", " Advanced"}};
  auto rows = subjectRows(d);
  // Stops the test here if a row is missing, since the lines below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].score, 0.75);
  EXPECT_EQ(rows[0].level, " Advanced") << "shown as received";
  EXPECT_DOUBLE_EQ(rows[1].score, 0);
  // The subjects average equally, whatever their totals: (0.75 + 0) / 2 = 0.375, which rounds to
  // 38.
  EXPECT_EQ(readinessPercent(readiness(d, rows)), 38);

  // Without subject rows, readiness falls back to the overall count: 3 / 8 = 0.375, again 38
  // percent. A zero total gives 0.
  app::DremaStudyDashboard plain;
  plain.completed = 3;
  plain.total = 8;
  EXPECT_EQ(readinessPercent(readiness(plain, {})), 38);
  plain.total = 0;
  EXPECT_EQ(readinessPercent(readiness(plain, {})), 0);

  app::DremaStudyDashboard mid;
  mid.subjects = {{"C", 0, 4}};
  mid.levels = {{"C", " Intermediate"}};
  // With 0 of 4 covered, coverage adds nothing and the whole score comes from the level.
  EXPECT_DOUBLE_EQ(subjectRows(mid)[0].score, 0.33);
}

// The exam day itself already reads as passed, and a goal without a date gets no label at all.
TEST(GoalAnalytics, DaysToTheExam) {
  EXPECT_EQ(daysToExamLabel(12), "in 12 days");
  EXPECT_EQ(daysToExamLabel(0), "exam passed");
  EXPECT_EQ(daysToExamLabel(-3), "exam passed");
  EXPECT_FALSE(daysToExamLabel(std::nullopt));
}

TEST(PlanProposal, TheBarSplitsTheRunway) {
  app::DremaStudyPlan p;
  EXPECT_DOUBLE_EQ(newMaterialShare(p), 1.0) << "no runway, no reserve: all new material";
  p.runwayDays = 30;
  p.revisionReserveDays = 40;
  EXPECT_DOUBLE_EQ(newMaterialShare(p), 0.0) << "a reserve past the runway: all revision";
  p.revisionReserveDays = 10;
  // 30 days less a reserve of 10 leaves 20 of 30 for new material.
  EXPECT_DOUBLE_EQ(newMaterialShare(p), 2.0 / 3.0);
}

TEST(PlanProposal, ADayListsEachTitleOnceAndSumsAllMinutes) {
  // Optics appears twice: its title is listed once, at its first position, but both its entries
  // count towards 30 + 20 + 15 = 65 minutes.
  app::DremaPlanDay day{"2027-01-04", "planned", {{.kind = "", .title = "Optics", .estMins = 30}, {.kind = "", .title = "Waves", .estMins = 20}, {.kind = "", .title = "Optics", .estMins = 15}}};
  DayLine l = dayLine(day);
  EXPECT_EQ(l.titles, "Optics \u00b7 Waves");
  EXPECT_EQ(l.minutes, "65m");
  app::DremaPlanDay empty{"2027-01-05", "planned", {}};
  EXPECT_EQ(dayLine(empty).titles, "");
  EXPECT_EQ(dayLine(empty).minutes, "0m");
  // The rest status wins over the items: neither the title nor the 30 minutes of the entry shows.
  app::DremaPlanDay rest{"2027-01-06", "rest", {{.kind = "", .title = "Optics", .estMins = 30}}};
  EXPECT_EQ(dayLine(rest).titles, "Rest");
  EXPECT_EQ(dayLine(rest).minutes, "\u2014");

  // The first week is at most seven days, and a shorter plan is returned at its own length.
  app::DremaStudyPlan plan;
  plan.days.assign(3, empty);
  EXPECT_EQ(firstWeek(plan).size(), 3u);
  plan.days.assign(20, empty);
  EXPECT_EQ(firstWeek(plan).size(), 7u);
}

// ---- the plan file, on real files ----

struct PlanFile : ::testing::Test {
  PlanFile() {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal. The result is copied into dir before the array goes out of scope.
    char tmpl[] = "/tmp/plumo_plan_file_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  // GoogleTest builds a new fixture for each test, so each one gets its own directory and removes
  // it with everything inside.
  ~PlanFile() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, size_t bytes) {
    std::string path = dir + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the caller gets the path.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
  std::string dir;
};

// The limit is inclusive: 1000 bytes pass a limit of 1000. The name comes back without its
// directory.
TEST_F(PlanFile, AFileUpToTheLimitIsReadWhole) {
  auto file = app::readPickedFile(write("notes.pdf", 1000), 1000);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "notes.pdf");
  EXPECT_EQ(file->bytes.size(), 1000u);
  EXPECT_FALSE(file->tooLarge);
}

TEST_F(PlanFile, AFileOverTheLimitKeepsNoBytes) {
  auto file = app::readPickedFile(write("big.pdf", 1001), 1000);
  // A file that is too large still gives a result, with the flag set, so callers can tell it from
  // one that can't be read, which gives nothing.
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->tooLarge);
  EXPECT_TRUE(file->bytes.empty());
}

TEST_F(PlanFile, WhatIsNoRegularReadableFileGivesNothing) {
  EXPECT_FALSE(app::readPickedFile(dir, 1000)) << "a directory";
  EXPECT_FALSE(app::readPickedFile(dir + "/missing.pdf", 1000));
  std::string locked = write("locked.pdf", 10);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Root reads files regardless of their permission bits, so the check would fail when the tests
  // run as root.
  if (::geteuid() != 0) {
    EXPECT_FALSE(app::readPickedFile(locked, 1000)) << "unreadable";
  }
}

// An icon drawn after a text in the same window: the point the text left behind is not joined to
// the icon's first arc (a line ran from the text to the goal card's clock).
TEST(LineIcons, AnIconAfterATextStaysInItsSquare) {
  const ui::Color red(0xFFFF0000);
  const double size = 20;
  // Factories rather than finished elements, so each pass of the loop builds its icon for its own
  // root.
  const std::pair<const char*, std::function<ui::El()>> icons[] = {
      {"goal clock", [&] { return goalIcon(GoalIcon::clock, size, red); }},
      {"goal options", [&] { return goalIcon(GoalIcon::more, size, red); }},
      {"plan replay", [&] { return planIcon(PlanIcon::replay, size, red); }},
      {"plan circle", [&] { return planIcon(PlanIcon::circle, size, red); }},
      {"study history", [&] { return studyIcon(StudyIcon::history, size, red); }},
      {"desk history", [&] { return deskIcon(DeskIcon::history, size, red); }},
  };
  for (const auto& [name, icon] : icons) {
    SCOPED_TRACE(name);
    // Declared before the root, which is built on it, so it is also destroyed after it.
    async::FakeScheduler clock;
    ui::UiRoot root(clock);
    root.resize({320, 120});
    // The text comes first in the column, so it is drawn before the icon. The 120 wide spacer puts
    // the icon's square at x 120 to 140, leaving clear room for a stray line to show up on its
    // left.
    root.setContent(ui::align(ui::Alignment::topLeft(),
                              ui::column({study::line("No target date", study::textStyle(bodyStyle(), ui::Color(0xFF000000))),
                                          ui::row({ui::sized(120, size), icon()})})));
    root.flush();
    auto shot = root.render();
    // The bounds start inside out, so the first matching pixel sets all four, and right stays at
    // -1 if there is none.
    int left = shot->width(), right = -1, top = shot->height(), bottom = -1;
    for (int y = 0; y < shot->height(); ++y)
      for (int x = 0; x < shot->width(); ++x) {
        uint32_t px = shot->pixel(x, y);
        // Black text fails the red test and a white background fails the green one, which leaves
        // the icon's strong red pixels. Faint edge pixels blended into white drop out too.
        if (((px >> 16) & 0xFF) < 0x60 || ((px >> 8) & 0xFF) > 0x40) continue;  // not the icon's red
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    // Must come before the size checks: with no ink the width would be negative and the checks
    // below would all pass.
    ASSERT_GE(right, 0) << "the icon drew nothing";
    // Two pixels of slack allow for soft edges around the 20 pixel square, while a line reaching
    // back to the text would stretch the box well past 22.
    EXPECT_LE(right - left + 1, size + 2);
    EXPECT_LE(bottom - top + 1, size + 2);
    EXPECT_GE(left, 120) << "ink left of the icon's square";
  }
}

}  // namespace
}  // namespace plumo::desk::goals
