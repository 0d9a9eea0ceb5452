// The study windows' rules without their screens: syllabus totals and texts, the column rule,
// coverage states and notices, catalogue sorting and narrowing, the wheel step, revise words.
#include "desk/study/study_logic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desk/study/study_paint.h"

namespace plumo::desk {
namespace {

// Builds course 5 from one list of done flags per subject. Topic ids run on from 100 across the
// subjects, so a test can work out the id of any topic. The completed counts are passed
// separately, not counted from the flags, so completed needs an entry for each subject.
app::DremaSyllabus syllabusOf(std::vector<std::vector<bool>> subjects, std::vector<int64_t> completed) {
  app::DremaSyllabus s;
  s.courseId = 5;
  int64_t id = 100;
  for (size_t i = 0; i < subjects.size(); ++i) {
    app::DremaSubject sub;
    sub.title = "S" + std::to_string(i);
    sub.completed = completed[i];
    // Braced initialisers run left to right, so the title is built after id++ and its number is
    // one above the id: the first topic has id 100 and title "T101".
    for (bool done : subjects[i]) sub.topics.push_back({.id = id++, .title = "T" + std::to_string(id), .completed = done});
    s.subjects.push_back(sub);
  }
  return s;
}

TEST(Syllabus, ColumnsNeedTheirWidth) {
  // Both widths fit 221 a column with 18 between neighbours: 4 * 221 + 3 * 18 = 938 and 2 * 221 +
  // 18 = 460. One column needs no minimum, and a count of zero must not give a negative width.
  EXPECT_EQ(minWidthForColumns(4), 938);
  EXPECT_EQ(minWidthForColumns(2), 460);
  EXPECT_EQ(minWidthForColumns(1), 0);
  EXPECT_EQ(minWidthForColumns(0), 0);
}

TEST(Syllabus, SubjectsTotalsAndTexts) {
  // Seven topics with two done, then five with one done; the completed counts agree with the
  // flags, so the totals must come to 3 of 12.
  auto syl = syllabusOf({{true, false, false, true, false, false, false}, {false, false, false, false, true}}, {2, 1});
  syl.hasProgress = true;
  auto subjects = subjectsFromSyllabus(syl);
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_EQ(subjects[0].chapterCount, 7);
  EXPECT_EQ(subjects[0].chapters[0].status, ChStatus::done);
  EXPECT_EQ(subjects[0].chapters[1].status, ChStatus::todo);
  // The first subject uses ids 100 to 106, so the second starts at 107.
  EXPECT_EQ(subjects[1].chapters[0].topicId, 107);
  auto totals = totalsOf(subjects);
  EXPECT_EQ(totals.done, 3);
  EXPECT_EQ(totals.total, 12);
  EXPECT_EQ(syllabusTitle(true), "Where you stand");
  EXPECT_EQ(syllabusSubtitle(true, totals, 2), "3 of 12 topics done \u00b7 2 subjects.");
  EXPECT_EQ(syllabusTitle(false), "Your syllabus");
  EXPECT_EQ(syllabusSubtitle(false, totals, 2), "12 topics across 2 subjects.");
  // Six topics fit on a card, so seven leave one over and five leave nothing to say. The flag
  // picks the noun, "chapters" with progress and "topics" without, and the noun stays plural even
  // for 1.
  EXPECT_EQ(moreChaptersText(subjects[0], false), "+ 1 more topics");
  EXPECT_EQ(moreChaptersText(subjects[0], true), "+ 1 more chapters");
  EXPECT_EQ(moreChaptersText(subjects[1], true), "");
  EXPECT_EQ(subjectCountText(subjects[0], true), "2 / 7 chapters");
  EXPECT_EQ(subjectCountText(subjects[1], false), "5 topics");
  // A topic the map names belongs to its subject; an unknown one goes to the first subject.
  EXPECT_EQ(practiceSubjectFor(subjects, 108), "S1");
  EXPECT_EQ(practiceSubjectFor(subjects, 9999), "S0");

  // With no subjects the share would be 0 / 0; progress() has to give 0 here, or the percent text
  // would be made from a NaN.
  auto empty = totalsOf({});
  EXPECT_EQ(syllabusSubtitle(true, empty, 0), "0 of 0 topics done \u00b7 0 subjects.");
  EXPECT_EQ(percentText(empty.progress()), "0%");
}

TEST(Syllabus, ColoursEyebrowPercentAndGoal) {
  // Seven subjects are one more than the colours, so index 6 gets the colour of index 0 again.
  // They have no topics, which also checks that progress() is 0 for an empty subject.
  auto syl = syllabusOf({{}, {}, {}, {}, {}, {}, {}}, {0, 0, 0, 0, 0, 0, 0});
  auto subjects = subjectsFromSyllabus(syl);
  EXPECT_EQ(subjects[0].colour, ui::Color(0xFF6C8EF5));
  EXPECT_EQ(subjects[6].colour, ui::Color(0xFF6C8EF5));
  EXPECT_EQ(subjects[5].colour, ui::Color(0xFF4CA6A6));
  EXPECT_EQ(subjects[0].progress(), 0);

  // The level is still empty here and drops out together with its separator.
  syl.examType = "JEE";
  EXPECT_EQ(syllabusEyebrow(syl), "JEE \u00b7 your path");
  syl.level = "Advanced";
  EXPECT_EQ(syllabusEyebrow(syl), "JEE \u00b7 Advanced \u00b7 your path");

  EXPECT_EQ(percentText(2.0 / 3), "67%");
  EXPECT_EQ(percentText(0.125), "13%");  // a half goes away from zero
  EXPECT_EQ(percentText(1.5), "150%");   // a count above the topics is not clamped

  app::DremaGoal a, b;
  a.id = 3;
  b.id = 9;
  b.isPrimary = true;
  // The primary goal wins although it stands second. A lone goal is taken without the flag, and 0
  // stands for no goal.
  EXPECT_EQ(goalIdOf({a, b}), 9);
  EXPECT_EQ(goalIdOf({a}), 3);
  EXPECT_EQ(goalIdOf({}), 0);
}

app::DremaMastery row(int64_t topic, int64_t coverage, double retention, std::string source = "tested") {
  return {.topicId = topic, .coverage = coverage, .retention = retention, .source = std::move(source)};
}

TEST(Coverage, StatesFromRows) {
  // The rows sit on the edges of the states: 0.7 is still solid and 0.69 fading, 0.4 is still
  // fading and 0.39 stale. Coverage 0 is untouched whatever the retention, and so is topic 77,
  // which has no row.
  MasteryMap m{{1, row(1, 0, 0.9)}, {2, row(2, 3, 0.7)}, {3, row(3, 1, 0.69)}, {4, row(4, 1, 0.4)},
               {5, row(5, 1, 0.39)}, {6, row(6, 2, 0.0)}};
  struct Case {
    int64_t topic;
    CellState state;
  };
  // The first entry names Case so that the list's element type can be deduced; the others can then
  // be bare braces.
  for (Case c : {Case{1, CellState::untouched}, {2, CellState::solid}, {3, CellState::fading}, {4, CellState::fading},
                 {5, CellState::stale}, {6, CellState::stale}, {77, CellState::untouched}}) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(cellStateOf(m, c.topic), c.state);
  }
}

TEST(Coverage, DebtWeakestAndTooltips) {
  // Topic 3 is in both subjects, to show what happens to a topic that is listed twice.
  std::vector<MapSubject> subjects{{"Physics", {{1, "Optics"}, {2, "Waves"}, {3, "Heat"}, {4, "Sound"}}},
                                   {"Maths", {{5, "Sets"}, {6, "Limits"}, {7, "Series"}, {3, "Heat"}}}};
  MasteryMap m{{1, row(1, 1, 0.9, "declared")}, {2, row(2, 1, 0.5)}, {3, row(3, 1, 0.1)}, {4, row(4, 1, 0.8)},
               {5, row(5, 1, 0.45)}, {6, row(6, 1, 0.6)}, {7, row(7, 0, 0.0)}};
  // Heat is stale and listed twice.
  EXPECT_EQ(revisionDebt(subjects, m), 2);
  // Four topics a subject, with the repeated one kept both times.
  EXPECT_EQ(allTopics(subjects).size(), 8u);
  // The order is by rising retention: Heat 0.1 twice, Sets 0.45, Waves 0.5, Limits 0.6. Series has
  // the lowest value, 0.0, but no coverage, so it is left out; the solid Sound and Optics do not
  // appear either.
  auto weakest = weakestTopics(subjects, m);
  std::vector<std::string> titles;
  for (const auto& t : weakest) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Heat", "Heat", "Sets", "Waves", "Limits"}));
  EXPECT_EQ(cellTooltip({1, "Optics"}, m), "Optics \u2014 Solid (you said so; not tested)");
  EXPECT_EQ(cellTooltip({3, "Heat"}, m), "Heat \u2014 Needs another look");
  // A declared row with coverage 0 is still not started, and the "you said so" remark is dropped
  // with it.
  MasteryMap declaredUntouched{{8, row(8, 0, 0.9, "declared")}};
  EXPECT_EQ(cellTooltip({8, "Atoms"}, declaredUntouched), "Atoms \u2014 Not started");
  EXPECT_EQ(weakRowNote(m, 1), "you said so");
  EXPECT_EQ(weakRowNote(m, 3), "needs another look");
  EXPECT_EQ(debtText(1), "1 covered topic has gone stale \u2014 counted as done, not currently remembered.");
  EXPECT_EQ(debtText(2), "2 covered topics have gone stale \u2014 counted as done, not currently remembered.");
  // Without rows nothing counts as covered, so there is nothing weak and nothing owed.
  EXPECT_TRUE(weakestTopics(subjects, {}).empty());
  EXPECT_EQ(revisionDebt(subjects, {}), 0);
}

TEST(Catalogue, ClassAndLanguageOrder) {
  std::vector<std::string> classes{"Class 11", "KG", "Class 9", "Class 10", "Foundation"};
  // cmpClass is a three-way comparison, while std::sort wants a strict "less", hence the < 0.
  // Numbers compare by value, so 9 comes before 10, and labels without a number follow in
  // alphabetical order.
  std::sort(classes.begin(), classes.end(), [](auto& a, auto& b) { return cmpClass(a, b) < 0; });
  EXPECT_EQ(classes, (std::vector<std::string>{"Class 9", "Class 10", "Class 11", "Foundation", "KG"}));
  std::vector<std::string> langs{"hi", "fr", "en", "de", "ta"};
  std::sort(langs.begin(), langs.end(), lessLang);
  // English, Tamil and Hindi lead in that fixed order; other languages follow by their code and
  // show the bare code as their chip.
  EXPECT_EQ(langs, (std::vector<std::string>{"en", "ta", "hi", "de", "fr"}));
  std::vector<std::string> chips;
  for (const auto& l : langs) chips.push_back(langLabel(l));
  EXPECT_EQ(chips, (std::vector<std::string>{"English", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd", "\u0939\u093f\u0928\u094d\u0926\u0940", "de", "fr"}));
}

TEST(Catalogue, TrailingNumbers) {
  const std::string huge = "Level " + std::string(25, '9');
  struct Case {
    std::string label;
    std::optional<uint64_t> n;
  };
  // Despite the function's name the first run of digits counts, not the last: "Grade 9 (2025)"
  // gives 9. Text after the digits and leading zeros do not matter.
  for (const Case& c : {Case{"Class 10", 10}, {"10A", 10}, {"Grade 9 (2025)", 9}, {"KG", std::nullopt},
                        // Only ASCII digits count: Devanagari ९ is no digit.
                        {"Class \u096f", std::nullopt}, {"007", 7}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(trailingNum(c.label), c.n);
  }
  EXPECT_TRUE(trailingNum(huge).has_value());
  // Twenty-five digits sort after shorter numbers, before the unnumbered.
  std::vector<std::string> labels{huge, "Class 12", "KG", "Class 99999999999999999999"};
  std::sort(labels.begin(), labels.end(), [](auto& a, auto& b) { return cmpClass(a, b) < 0; });
  // Twenty nines already exceed the largest uint64_t, 18446744073709551615, so both long labels
  // are out of its range and must still land between 12 and the unnumbered KG.
  EXPECT_EQ(labels, (std::vector<std::string>{"Class 12", "Class 99999999999999999999", huge, "KG"}));
  // Equal numbers make two labels equal, however their texts differ.
  EXPECT_EQ(cmpClass("Class 9", "9th"), 0);
}

app::DremaPublicCourse course(int64_t id, std::string lang, std::string cls, std::string subject, int64_t topics = 0) {
  app::DremaPublicCourse c;
  c.id = id;
  c.title = "C" + std::to_string(id);
  c.topicCount = topics;
  c.language = std::move(lang);
  c.classLevel = std::move(cls);
  c.subject = std::move(subject);
  return c;
}

TEST(Catalogue, FacetsNarrowRowByRow) {
  std::vector<app::DremaPublicCourse> all{course(1, "en", "Class 10", "Physics"), course(2, "hi", "Class 9", "Maths"),
                                          course(3, "en", "Class 9", "Biology"), course(4, "", "", ""),
                                          course(5, "en", "Class 10", "Chemistry")};
  // Course 4 has no language, class or subject: it adds no option to any row but is listed as long
  // as nothing is chosen.
  EXPECT_EQ(langOptions(all), (std::vector<std::string>{"en", "hi"}));
  CatalogChoice c;
  EXPECT_EQ(filteredCourses(all, c).size(), 5u);
  EXPECT_EQ(classOptions(all, c), (std::vector<std::string>{"Class 9", "Class 10"}));
  c.lang = "en";
  EXPECT_EQ(filteredCourses(all, c).size(), 3u);  // the course without a language is gone
  c.classLevel = "Class 10";
  // Subjects come from the courses that match both language and class, here 1 and 5. Biology is
  // English too, but in Class 9.
  EXPECT_EQ(subjectOptions(all, c), (std::vector<std::string>{"Chemistry", "Physics"}));
  c.subject = "Physics";
  auto shown = filteredCourses(all, c);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, 1);
  // Filtering applies the three choices together and does not reset the lower ones: the only Hindi
  // course is Class 9 Maths, so nothing is left.
  c.lang = "hi";
  EXPECT_TRUE(filteredCourses(all, c).empty());
}

TEST(Catalogue, Subtitles) {
  // Empty parts vanish with their separators, and only a count of exactly 1 takes the singular; 0
  // reads "topics".
  EXPECT_EQ(courseSubtitle(course(1, "", "", "", 1)), "1 topic");
  EXPECT_EQ(courseSubtitle(course(1, "", "Class 11", "Physics", 0)), "Physics \u00b7 Class 11 \u00b7 0 topics");
  EXPECT_EQ(courseSubtitle(course(1, "", "", "Maths", 12)), "Maths \u00b7 12 topics");
}

TEST(Wheel, SidewaysTarget) {
  struct Case {
    double offset, max, dx, dy;
    std::optional<double> target;
  };
  // The target is offset + dy held between the ends: 180 + 40 stops at 200, and 30 - 40 stops at
  // 0. No target means the turn moves nothing here: the strip is already at that end, has no room
  // to scroll, or the turn has a sideways part.
  for (const Case& c : {Case{0, 200, 0, 40, 40.0}, {180, 200, 0, 40, 200.0}, {200, 200, 0, 40, std::nullopt},
                        {0, 200, 0, -40, std::nullopt}, {50, 200, 3, 40, std::nullopt}, {0, 0, 0, 40, std::nullopt},
                        {50, 200, 0, 0, std::nullopt}, {30, 200, 0, -40, 0.0}}) {
    SCOPED_TRACE(c.offset + c.dy);
    EXPECT_EQ(sidewaysTarget(c.offset, 0, c.max, c.dx, c.dy), c.target);
  }
}

TEST(LearnAndRevise, Words) {
  EXPECT_EQ(askRuvoText("photosynthesis"), "Let Ruvo explain \u201cphotosynthesis\u201d live");
  app::DremaEncyclopediaResult r;
  r.courseTitle = "Biology";
  EXPECT_EQ(resultSubtitle(r), "Biology");
  r.chapter = "Cells";
  EXPECT_EQ(resultSubtitle(r), "Cells \u00b7 Biology");
  EXPECT_EQ(leverText("minutes"), "more minutes");
  EXPECT_EQ(leverText("topics"), "fewer topics");
  EXPECT_EQ(leverText("date"), "a later date");
  EXPECT_EQ(leverText("none"), "spends slack");
  // Past questions outrank partial coverage: this topic has both and shows only the count.
  EXPECT_EQ(triageNote({.title = "A", .pyqCount = 3, .covered = true}), "asked 3\u00d7");
  EXPECT_EQ(triageNote({.title = "B", .pyqCount = 0, .covered = true}), "part done");
  EXPECT_EQ(triageNote({.title = "C"}), "");
}

TEST(Painters, LeaderDots) {
  EXPECT_EQ(leaderDotCount(0), 0);
  // One dot for each 6 of width, with a started step counting as a whole one: 20 / 6 is 3.33, so 4
  // dots.
  EXPECT_EQ(leaderDotCount(6), 1);
  EXPECT_EQ(leaderDotCount(6.5), 2);
  EXPECT_EQ(leaderDotCount(20), 4);
}

}  // namespace
}  // namespace plumo::desk
