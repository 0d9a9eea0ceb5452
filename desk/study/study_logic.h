// The rules behind the study windows, apart from their screens: the syllabus's subjects, totals
// and column rule, the coverage map's cell states and notices, the catalogue's facet sorting and
// card subtitles, the wheel-to-sideways step, and the revise window's lever and triage words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/course_records.h"
#include "app/drema/plan_records.h"
#include "ui/geometry.h"

namespace plumo::desk {

// ---- syllabus ----

enum class ChStatus { done, todo };

struct StudyChapter {
  std::string title;
  ChStatus status = ChStatus::todo;
  int64_t topicId = 0;
};

struct StudySubject {
  std::string name;
  ui::Color colour = 0;
  int64_t completed = 0;
  int chapterCount = 0;
  std::vector<StudyChapter> chapters{};
  double progress() const { return chapterCount == 0 ? 0.0 : double(completed) / chapterCount; }
};

// The subject colour of position i (the six colours in turn).
ui::Color subjectColour(size_t index);
std::vector<StudySubject> subjectsFromSyllabus(const app::DremaSyllabus& syllabus);
// The first primary goal's id, else the first goal's, else 0.
int64_t goalIdOf(const std::vector<app::DremaGoal>& goals);
// The least width at which n cards stand side by side (0 for fewer than two).
double minWidthForColumns(int n);

struct SyllabusTotals {
  int64_t done = 0;
  int64_t total = 0;
  double progress() const { return total == 0 ? 0.0 : double(done) / double(total); }
};
SyllabusTotals totalsOf(const std::vector<StudySubject>& subjects);
// "Where you stand" / "Your syllabus".
std::string syllabusTitle(bool hasProgress);
// "3 of 12 topics done · 2 subjects." or "12 topics across 2 subjects.".
std::string syllabusSubtitle(bool hasProgress, const SyllabusTotals& totals, size_t subjects);
// The exam type, " · " and the level when there is one, then " · your path".
std::string syllabusEyebrow(const app::DremaSyllabus& syllabus);
// Progress as a whole percent, halves away from zero: 2/3 → "67%".
std::string percentText(double progress);
// "+ 1 more topics" (no singular), or "chapters" with progress; empty for six or fewer.
std::string moreChaptersText(const StudySubject& subject, bool hasProgress);
// "<completed> / <count> chapters" with progress, "<count> topics" without.
std::string subjectCountText(const StudySubject& subject, bool hasProgress);
// The name of the first subject holding the topic, else the first subject's; empty when none.
std::string practiceSubjectFor(const std::vector<StudySubject>& subjects, int64_t topicId);

// ---- coverage map ----

enum class CellState { untouched = 0, fading = 1, stale = 2, solid = 3 };

struct MapTopic {
  int64_t id = 0;
  std::string title;
};
struct MapSubject {
  std::string name;
  std::vector<MapTopic> topics{};
};

using MasteryMap = std::map<int64_t, app::DremaMastery>;

CellState cellStateOf(const MasteryMap& mastery, int64_t topicId);
std::vector<MapTopic> allTopics(const std::vector<MapSubject>& subjects);
int revisionDebt(const std::vector<MapSubject>& subjects, const MasteryMap& mastery);
// Up to five covered topics, lowest retention first (ties keep the map's order).
std::vector<MapTopic> weakestTopics(const std::vector<MapSubject>& subjects, const MasteryMap& mastery);
std::string cellStateLabel(CellState state);
// "<title> — <label>", with " (you said so; not tested)" for a declared row that is not untouched.
std::string cellTooltip(const MapTopic& topic, const MasteryMap& mastery);
// "1 covered topic has gone stale — …" / "2 covered topics have gone stale — …".
std::string debtText(int n);
// "you said so" for a declared row, else the state's label in lower case.
std::string weakRowNote(const MasteryMap& mastery, int64_t topicId);

// ---- catalogue ----

// The first run of ASCII digits as a number; none without digits. A run too long for 64 bits
// reads as the largest value, so it still sorts after shorter numbers.
std::optional<uint64_t> trailingNum(const std::string& label);
// Language codes: "en", "ta", "hi" first in that order, then the others in text order.
bool lessLang(const std::string& a, const std::string& b);
int cmpLang(const std::string& a, const std::string& b);
// Class labels by their number (numbered ones first), then the unnumbered in text order.
int cmpClass(const std::string& a, const std::string& b);
std::string langLabel(const std::string& code);
// "Physics · Class 11 · 0 topics", "1 topic".
std::string courseSubtitle(const app::DremaPublicCourse& course);

struct CatalogChoice {
  std::optional<std::string> lang, classLevel, subject;
};
std::vector<app::DremaPublicCourse> afterLang(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c);
std::vector<app::DremaPublicCourse> afterClass(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c);
std::vector<app::DremaPublicCourse> filteredCourses(const std::vector<app::DremaPublicCourse>& all,
                                                    const CatalogChoice& c);
std::vector<std::string> langOptions(const std::vector<app::DremaPublicCourse>& all);
std::vector<std::string> classOptions(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c);
std::vector<std::string> subjectOptions(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c);

// ---- wheel to sideways ----

// Where a wheel turn (dx, dy) moves a sideways view at `offset` within [minExtent, maxExtent]:
// none when the turn has a sideways part, no vertical part, or would not move it.
std::optional<double> sidewaysTarget(double offset, double minExtent, double maxExtent, double dx, double dy);

// ---- learn and revise ----

// "Let Ruvo explain “<topic>” live".
std::string askRuvoText(const std::string& trimmedTopic);
// The chapter and the course title joined by " · " (the empty one left out).
std::string resultSubtitle(const app::DremaEncyclopediaResult& result);
// "more minutes", "fewer topics", "a later date", else "spends slack".
std::string leverText(const std::string& lever);
// "asked 3×", "part done" or empty.
std::string triageNote(const app::DremaTriageTopic& topic);

}  // namespace plumo::desk
