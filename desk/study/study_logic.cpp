/*
 * Turns study records into what the study windows show: subject lists, totals, map states,
 * filtered and sorted catalogue choices, and short texts. The functions keep no state between
 * calls, so a result depends on the arguments alone. For the syllabus, subjectsFromSyllabus builds
 * the subjects that the totals, count texts and practice lookup then read. For the coverage map,
 * cellStateOf is the one place that classifies a topic, and the debt count, tooltip and row note
 * go through it. For the catalogue, choices narrow in a fixed order, language, then class, then
 * subject, and each option list respects the choices made before it.
 */
#include "desk/study/study_logic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace plumo::desk {

// ---- syllabus ----

ui::Color subjectColour(size_t index) {
  // The modulus below must equal the number of colours here, so change both together. Index 6
  // wraps round to the first colour.
  static constexpr ui::Color colours[] = {0xFF6C8EF5, 0xFF52B788, 0xFFC77B8B, 0xFFE9A23B, 0xFF9B7EDE, 0xFF4CA6A6};
  return colours[index % 6];
}

// Keeps the syllabus order, since a subject's position picks its colour. The completed figure is
// copied from the record rather than counted from the topics, while the chapter count is the
// number of topics.
std::vector<StudySubject> subjectsFromSyllabus(const app::DremaSyllabus& syllabus) {
  std::vector<StudySubject> out;
  for (size_t i = 0; i < syllabus.subjects.size(); ++i) {
    const auto& s = syllabus.subjects[i];
    StudySubject subject{.name = s.title,
                         .colour = subjectColour(i),
                         .completed = s.completed,
                         .chapterCount = static_cast<int>(s.topics.size())};
    for (const auto& t : s.topics)
      subject.chapters.push_back({.title = t.title, .status = t.completed ? ChStatus::done : ChStatus::todo, .topicId = t.id});
    out.push_back(std::move(subject));
  }
  return out;
}

int64_t goalIdOf(const std::vector<app::DremaGoal>& goals) {
  for (const auto& g : goals)
    if (g.isPrimary) return g.id;
  return goals.empty() ? 0 : goals.front().id;
}

// Each card takes 221 and each gap 18, with one gap fewer than cards: two cards need 442 + 18 =
// 460, three need 663 + 36 = 699.
double minWidthForColumns(int n) { return n < 2 ? 0.0 : n * 221.0 + (n - 1) * 18.0; }

SyllabusTotals totalsOf(const std::vector<StudySubject>& subjects) {
  SyllabusTotals t;
  for (const auto& s : subjects) {
    t.done += s.completed;
    t.total += s.chapterCount;
  }
  return t;
}

std::string syllabusTitle(bool hasProgress) { return hasProgress ? "Where you stand" : "Your syllabus"; }

std::string syllabusSubtitle(bool hasProgress, const SyllabusTotals& totals, size_t subjects) {
  if (hasProgress)
    return std::to_string(totals.done) + " of " + std::to_string(totals.total) + " topics done \u00b7 " +
           std::to_string(subjects) + " subjects.";
  return std::to_string(totals.total) + " topics across " + std::to_string(subjects) + " subjects.";
}

std::string syllabusEyebrow(const app::DremaSyllabus& syllabus) {
  std::string s = syllabus.examType;
  if (!syllabus.level.empty()) s += " \u00b7 " + syllabus.level;
  return s + " \u00b7 your path";
}

// The finite check has to come before the cast, because converting NaN or infinity to an integer
// is undefined; such a value shows as "0%".
std::string percentText(double progress) {
  double pct = std::round(progress * 100);  // std::round takes halves away from zero
  if (!std::isfinite(pct)) pct = 0;
  return std::to_string(static_cast<long long>(pct)) + "%";
}

// Six chapters is the limit before this text appears, and only the excess is counted: 7 chapters
// give "+ 1 more", 6 give an empty string.
std::string moreChaptersText(const StudySubject& subject, bool hasProgress) {
  if (subject.chapters.size() <= 6) return {};
  return "+ " + std::to_string(subject.chapters.size() - 6) + " more " + (hasProgress ? "chapters" : "topics");
}

std::string subjectCountText(const StudySubject& subject, bool hasProgress) {
  if (hasProgress) return std::to_string(subject.completed) + " / " + std::to_string(subject.chapterCount) + " chapters";
  return std::to_string(subject.chapterCount) + " topics";
}

// The fallback to the first subject means an unknown topic id still yields a name; the result is
// empty only when there are no subjects, or the chosen one has no name.
std::string practiceSubjectFor(const std::vector<StudySubject>& subjects, int64_t topicId) {
  for (const auto& s : subjects)
    for (const auto& c : s.chapters)
      if (c.topicId == topicId) return s.name;
  return subjects.empty() ? std::string() : subjects.front().name;
}

// ---- coverage map ----

CellState cellStateOf(const MasteryMap& mastery, int64_t topicId) {
  auto it = mastery.find(topicId);
  if (it == mastery.end() || it->second.coverage == 0) return CellState::untouched;
  double r = it->second.retention;
  if (r >= 0.7) return CellState::solid;
  if (r >= 0.4) return CellState::fading;
  return CellState::stale;
}

std::vector<MapTopic> allTopics(const std::vector<MapSubject>& subjects) {
  std::vector<MapTopic> all;
  for (const auto& s : subjects) all.insert(all.end(), s.topics.begin(), s.topics.end());
  return all;
}

// Counts the stale topics by adding each comparison as 0 or 1. Untouched topics never add to the
// debt, because cellStateOf only reports stale for a row with coverage.
int revisionDebt(const std::vector<MapSubject>& subjects, const MasteryMap& mastery) {
  int n = 0;
  for (const auto& s : subjects)
    for (const auto& t : s.topics) n += cellStateOf(mastery, t.id) == CellState::stale;
  return n;
}

// Pairs each covered topic with its retention, sorts the pairs and keeps the first five. The
// filter matches the untouched test in cellStateOf, so no topic that was never started is listed
// as weak.
std::vector<MapTopic> weakestTopics(const std::vector<MapSubject>& subjects, const MasteryMap& mastery) {
  std::vector<std::pair<double, MapTopic>> covered;
  for (const auto& t : allTopics(subjects)) {
    auto it = mastery.find(t.id);
    if (it != mastery.end() && it->second.coverage > 0) covered.emplace_back(it->second.retention, t);
  }
  // The sort compares retention alone and must be stable, so that equal values stay in subject and
  // topic order and the cut at five is predictable.
  std::stable_sort(covered.begin(), covered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MapTopic> out;
  for (size_t i = 0; i < covered.size() && i < 5; ++i) out.push_back(covered[i].second);
  return out;
}

std::string cellStateLabel(CellState state) {
  switch (state) {
    case CellState::untouched: return "Not started";
    case CellState::fading: return "Fading";
    case CellState::stale: return "Needs another look";
    case CellState::solid: return "Solid";
  }
  return {};
}

namespace {
// A topic without a row counts as not declared, so callers need no lookup of their own first.
bool declaredRow(const MasteryMap& mastery, int64_t topicId) {
  auto it = mastery.find(topicId);
  return it != mastery.end() && it->second.isDeclared();
}
}  // namespace

std::string cellTooltip(const MapTopic& topic, const MasteryMap& mastery) {
  CellState state = cellStateOf(mastery, topic.id);
  std::string s = topic.title + " \u2014 " + cellStateLabel(state);
  // The state check matters because a declared row may still have zero coverage, and "Not started"
  // should not carry the remark.
  if (state != CellState::untouched && declaredRow(mastery, topic.id)) s += " (you said so; not tested)";
  return s;
}

std::string debtText(int n) {
  return std::to_string(n) + " covered " + (n == 1 ? "topic has" : "topics have") +
         " gone stale \u2014 counted as done, not currently remembered.";
}

// The declared test comes first and hides the state. Otherwise "Needs another look" becomes "needs
// another look"; the loop shifts only ASCII capitals, which is enough for the fixed labels.
std::string weakRowNote(const MasteryMap& mastery, int64_t topicId) {
  if (declaredRow(mastery, topicId)) return "you said so";
  std::string label = cellStateLabel(cellStateOf(mastery, topicId));
  for (char& c : label)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return label;
}

// ---- catalogue ----

namespace {

// The first run of ASCII digits without its leading zeros ("0" for a run of zeros).
std::optional<std::string> firstDigits(const std::string& label) {
  size_t start = label.find_first_of("0123456789");
  if (start == std::string::npos) return std::nullopt;
  size_t end = label.find_first_not_of("0123456789", start);
  std::string run = label.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t nz = run.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : run.substr(nz);
}

// 99 marks a code without a fixed place. cmpLang tests for that same number, so the two must
// change together, and any new fixed place must stay below it.
int langPlace(const std::string& code) {
  if (code == "en") return 0;
  if (code == "ta") return 1;
  if (code == "hi") return 2;
  return 99;
}

int textCmp(const std::string& a, const std::string& b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

std::optional<uint64_t> trailingNum(const std::string& label) {
  auto digits = firstDigits(label);
  if (!digits) return std::nullopt;
  // The largest 64-bit value has 20 digits and leading zeros are already gone, so a longer run
  // cannot fit.
  if (digits->size() > 20) return std::numeric_limits<uint64_t>::max();
  uint64_t v = 0;
  for (char c : *digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently: v * 10 + d fits
    // exactly when v is at most (max - d) / 10. A 20-digit run can still be too large and is
    // caught here.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::numeric_limits<uint64_t>::max();
    v = v * 10 + d;
  }
  return v;
}

// Text order decides only between two codes without a fixed place. A listed code beats an unlisted
// one by number, so "hi" (2) comes before "bn" (99).
int cmpLang(const std::string& a, const std::string& b) {
  int pa = langPlace(a), pb = langPlace(b);
  if (pa == 99 && pb == 99) return textCmp(a, b);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}
bool lessLang(const std::string& a, const std::string& b) { return cmpLang(a, b) < 0; }

// With leading zeros stripped, the longer run is the larger number, and runs of equal length
// compare correctly as text. So "Class 9" precedes "Class 10" on length, and "Class 11" precedes
// "Class 12" on text. Labels with the same number compare equal even when their words differ.
int cmpClass(const std::string& a, const std::string& b) {
  auto na = firstDigits(a), nb = firstDigits(b);
  if (na && nb) {
    // By value on the digits themselves, so no length overflows.
    if (na->size() != nb->size()) return na->size() < nb->size() ? -1 : 1;
    return textCmp(*na, *nb);
  }
  if (na) return -1;
  if (nb) return 1;
  return textCmp(a, b);
}

std::string langLabel(const std::string& code) {
  if (code == "en") return "English";
  if (code == "ta") return "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd";
  if (code == "hi") return "\u0939\u093f\u0928\u094d\u0926\u0940";
  return code;
}

// The topic count is added whatever its value, so the subtitle is never empty; an empty subject or
// class is dropped together with its separator.
std::string courseSubtitle(const app::DremaPublicCourse& course) {
  std::vector<std::string> parts;
  if (!course.subject.empty()) parts.push_back(course.subject);
  if (!course.classLevel.empty()) parts.push_back(course.classLevel);
  parts.push_back(course.topicCount == 1 ? "1 topic" : std::to_string(course.topicCount) + " topics");
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? " \u00b7 " : "") + parts[i];
  return s;
}

// An unset choice lets every course through, whereas a set one needs an exact match. passesLang
// and passesClass state the same conditions for the option lists, so a change here belongs there
// too.
std::vector<app::DremaPublicCourse> afterLang(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c) {
  std::vector<app::DremaPublicCourse> out;
  for (const auto& course : all)
    if (!c.lang || course.language == *c.lang) out.push_back(course);
  return out;
}

std::vector<app::DremaPublicCourse> afterClass(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c) {
  std::vector<app::DremaPublicCourse> out;
  for (const auto& course : afterLang(all, c))
    if (!c.classLevel || course.classLevel == *c.classLevel) out.push_back(course);
  return out;
}

// Builds on afterClass, which builds on afterLang, so a course must meet all the set choices. The
// catalogue order is kept.
std::vector<app::DremaPublicCourse> filteredCourses(const std::vector<app::DremaPublicCourse>& all,
                                                    const CatalogChoice& c) {
  std::vector<app::DremaPublicCourse> out;
  for (const auto& course : afterClass(all, c))
    if (!c.subject || course.subject == *c.subject) out.push_back(course);
  return out;
}

namespace {

bool passesLang(const app::DremaPublicCourse& c, const CatalogChoice& choice) { return !choice.lang || c.language == *choice.lang; }
bool passesClass(const app::DremaPublicCourse& c, const CatalogChoice& choice) {
  return passesLang(c, choice) && (!choice.classLevel || c.classLevel == *choice.classLevel);
}

// The distinct non-empty values of the courses that pass, in first-seen order (no copies of the
// courses: the catalogue may hold thousands).
template <class Pass, class Get>
std::vector<std::string> distinct(const std::vector<app::DremaPublicCourse>& courses, Pass pass, Get get) {
  // The set holds views into the courses' own strings, so get must return a reference to a field
  // of the course. A temporary string would be gone after its round of the loop and leave its view
  // dangling.
  std::set<std::string_view> seen;
  std::vector<std::string> out;
  for (const auto& c : courses) {
    if (!pass(c)) continue;
    const std::string& v = get(c);
    if (!v.empty() && seen.insert(v).second) out.push_back(v);
  }
  return out;
}

}  // namespace

std::vector<std::string> langOptions(const std::vector<app::DremaPublicCourse>& all) {
  auto out = distinct(all, [](const app::DremaPublicCourse&) { return true; },
                      [](const app::DremaPublicCourse& c) -> const std::string& { return c.language; });
  // A plain sort is enough here: the values are distinct, and cmpLang returns 0 only for identical
  // codes.
  std::sort(out.begin(), out.end(), lessLang);
  return out;
}

std::vector<std::string> classOptions(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c) {
  auto out = distinct(all, [&](const app::DremaPublicCourse& x) { return passesLang(x, c); },
                      [](const app::DremaPublicCourse& x) -> const std::string& { return x.classLevel; });
  // Stable because cmpClass ties labels that share a number: "Class 11" and "11th" stay in
  // first-seen order.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return cmpClass(a, b) < 0; });
  return out;
}

// Narrowed by language and class but not by the chosen subject, so the other subjects remain on
// offer after one is picked.
std::vector<std::string> subjectOptions(const std::vector<app::DremaPublicCourse>& all, const CatalogChoice& c) {
  auto out = distinct(all, [&](const app::DremaPublicCourse& x) { return passesClass(x, c); },
                      [](const app::DremaPublicCourse& x) -> const std::string& { return x.subject; });
  std::sort(out.begin(), out.end());
  return out;
}

// ---- wheel to sideways ----

std::optional<double> sidewaysTarget(double offset, double minExtent, double maxExtent, double dx, double dy) {
  if (dx != 0 || dy == 0) return std::nullopt;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With offset 100, dy 50 and extents 0 to 120 the target is 120; the same turn again
  // gives none, as the view is already at its end.
  double target = std::clamp(offset + dy, minExtent, std::max(minExtent, maxExtent));
  if (target == offset) return std::nullopt;
  return target;
}

// ---- learn and revise ----

std::string askRuvoText(const std::string& trimmedTopic) {
  return "Let Ruvo explain \u201c" + trimmedTopic + "\u201d live";
}

// When both parts are empty the first return hands back the empty course title, so no lone
// separator appears.
std::string resultSubtitle(const app::DremaEncyclopediaResult& result) {
  if (result.chapter.empty()) return result.courseTitle;
  if (result.courseTitle.empty()) return result.chapter;
  return result.chapter + " \u00b7 " + result.courseTitle;
}

std::string leverText(const std::string& lever) {
  if (lever == "minutes") return "more minutes";
  if (lever == "topics") return "fewer topics";
  if (lever == "date") return "a later date";
  return "spends slack";
}

// The asked count takes precedence, so a topic that is both asked and covered shows only "asked
// 3×".
std::string triageNote(const app::DremaTriageTopic& topic) {
  if (topic.pyqCount >= 1) return "asked " + std::to_string(topic.pyqCount) + "\u00d7";
  if (topic.covered) return "part done";
  return {};
}

}  // namespace plumo::desk
