/*
 * Turns paper, attempt and question records into the lists, labels and numbers that the screens
 * show. The functions for the browser narrow the papers step by step, from exam to subject to year
 * to one paper, and each works from the full list instead of keeping state between calls. The only
 * object with state is the answer store of the check, which the progress segments read by question
 * id. Text that cannot be read, such as a bad stamp, yields an empty string instead of an error.
 */
#include "desk/exam/papers_logic.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "base/text/trim.h"
#include "desk/format/iso_time.h"

namespace plumo::desk {
namespace {

// Lower- or upper-cases a UTF-8 text by code point (an invalid text by ASCII byte).
std::string caseMapped(const std::string& s, bool up) {
  // GLib's case functions need valid UTF-8, so anything else is mapped byte by byte, which changes
  // ASCII letters only and keeps the length.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(up ? g_ascii_toupper(c) : g_ascii_tolower(c));
    return out;
  }
  gchar* mapped = up ? g_utf8_strup(s.data(), static_cast<gssize>(s.size())) : g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out(mapped);
  // GLib allocates the mapped text, so it is copied into the string first and then released with
  // g_free.
  g_free(mapped);
  return out;
}

std::string lowerCased(const std::string& s) { return caseMapped(s, false); }

// Code points of a UTF-8 text (bytes of an invalid text, one each).
std::vector<std::string> codePoints(const std::string& s) {
  std::vector<std::string> out;
  // With an explicit length the validation also rejects NUL bytes, so such a text is split into
  // bytes too and the loop below only walks complete characters.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    out.emplace_back(p, next);
    p = next;
  }
  return out;
}

// Whole values bare, others with `decimals` places.
std::string numberText(double v, int decimals) {
  // NaN and infinities are caught before the cast to an integer, which would be undefined for
  // them.
  if (!std::isfinite(v)) return "0";
  // The bound keeps the cast well inside the int64_t range. 12.0 gives "12", while 7.5 goes on to
  // snprintf and gives "7.50" with two decimals or "7.5" with one.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string upperCased(const std::string& s) { return caseMapped(s, true); }

std::string monthShort(int month) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

// ---- the papers browser ----

std::vector<ExamGroup> examGroups(const std::vector<app::DremaPaper>& papers) {
  std::vector<ExamGroup> groups;
  std::map<std::string, size_t> at;
  for (const auto& p : papers) {
    // The map holds each exam's index in groups. emplace leaves an existing entry alone, so for
    // the exams A, B, A the third paper finds index 0 and raises A's count to 2.
    auto [it, fresh] = at.emplace(p.exam, groups.size());
    if (fresh) groups.push_back({p.exam, 0});
    ++groups[it->second].count;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const ExamGroup& a, const ExamGroup& b) { return a.count > b.count; });
  return groups;
}

std::vector<SubjectGroup> subjectGroups(const std::vector<app::DremaPaper>& papers, const std::string& exam) {
  // Years are collected in a set, so two papers of one subject and year count once. The number
  // therefore matches the year chips that yearsOf yields.
  std::map<std::string, std::set<int64_t>> years;
  for (const auto& p : papers)
    if (p.exam == exam && !p.subject.empty()) years[p.subject].insert(p.year);
  std::vector<SubjectGroup> groups;
  for (const auto& [subject, ys] : years) groups.push_back({subject, static_cast<int>(ys.size())});
  // The map already orders by name (byte order); a stable sort keeps it within equal counts.
  std::stable_sort(groups.begin(), groups.end(), [](const SubjectGroup& a, const SubjectGroup& b) { return a.count > b.count; });
  return groups;
}

std::vector<SubjectGroup> matchingSubjects(const std::vector<SubjectGroup>& groups, const std::string& search) {
  std::string query = lowerCased(plumo::trimmed(search));
  // A search of blanks only is empty after trimming and filters nothing.
  if (query.empty()) return groups;
  std::vector<SubjectGroup> out;
  for (const auto& g : groups)
    if (lowerCased(g.subject).find(query) != std::string::npos) out.push_back(g);
  return out;
}

std::string noSubjectMatchText(const std::string& search) { return "No subject matches \u201c" + search + "\u201d."; }

std::vector<int64_t> yearsOf(const std::vector<app::DremaPaper>& papers, const std::string& exam,
                             const std::string& subject) {
  // The descending order of the set puts the newest year first, and the browser relies on that to
  // label the first chip as the latest.
  std::set<int64_t, std::greater<>> years;
  for (const auto& p : papers)
    if (p.exam == exam && p.subject == subject) years.insert(p.year);
  return {years.begin(), years.end()};
}

const app::DremaPaper* paperFor(const std::vector<app::DremaPaper>& papers, const std::string& exam,
                                const std::string& subject, int64_t year) {
  // The result points into the caller's vector, so it is valid only until that vector changes.
  // Null means that no paper fits.
  for (const auto& p : papers)
    if (p.exam == exam && p.subject == subject && p.year == year) return &p;
  return nullptr;
}

std::string subjectCode(const std::string& subject) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : subject) {
    bool sep = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '&' || c == '/' || c == '-';
    if (sep) {
      // Empty pieces are skipped, so a run of separators counts as one: "Maths & Stats" splits
      // into two words and gives "MS", while "Physics" gives "PH".
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.empty()) return "?";
  if (pieces.size() == 1) {
    auto cps = codePoints(pieces[0]);
    std::string head;
    for (size_t i = 0; i < cps.size() && i < 2; ++i) head += cps[i];
    return upperCased(head);
  }
  // Pieces are never empty, so front() has a character to return. Taking code points instead of
  // bytes keeps an accented initial whole.
  return upperCased(codePoints(pieces[0]).front() + codePoints(pieces[1]).front());
}

// ---- the paper card ----

std::string marksText(double v) { return numberText(v, 2); }
std::string scoreText(double v) { return numberText(v, 1); }

std::optional<MarkingChip> markingChip(const std::vector<app::DremaPaperSection>& sections) {
  // Sets drop repeated values and sort the rest: sections worth 2, 1 and 2 marks with a penalty of
  // 0.5 give "+1 & 2 / −0.50 marks". Values of zero or below are left out.
  std::set<double> positive, negative;
  for (const auto& s : sections) {
    if (s.marksEach > 0) positive.insert(s.marksEach);
    if (s.negMark > 0) negative.insert(s.negMark);
  }
  auto joined = [](const std::set<double>& values, const char* sep) {
    std::string out;
    for (double v : values) {
      if (!out.empty()) out += sep;
      out += marksText(v);
    }
    return out;
  };
  if (!positive.empty()) {
    std::string text = "+" + joined(positive, " & ");
    if (!negative.empty()) text += " / \u2212" + joined(negative, "/");
    return MarkingChip{text + " marks", false};
  }
  // Only penalties are known here, so the flag is set and the card shows the chip with a minus
  // icon in red.
  if (!negative.empty()) return MarkingChip{"\u2212" + joined(negative, "/"), true};
  return std::nullopt;
}

std::string attemptAge(const std::string& stamp, int64_t nowEpochSeconds) {
  auto parsed = parseIsoStamp(stamp);
  if (!parsed) return "";
  auto at = isoEpochSeconds(*parsed);
  if (!at) return "";
  int64_t seconds = nowEpochSeconds - *at;
  // A stamp later than now gives a negative difference and also ends up here. Further down each
  // division rounds towards zero: 7300 seconds are 121 minutes, shown as "2h ago".
  if (seconds < 60) return "just now";
  int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + "m ago";
  int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + "h ago";
  int64_t days = hours / 24;
  if (days < 7) return std::to_string(days) + "d ago";
  // The stamp's own calendar date, not the local one.
  return std::to_string(parsed->day) + " " + monthShort(parsed->month);
}

AttemptLines attemptLines(const app::DremaAttemptSummary& a, int64_t nowEpochSeconds) {
  const bool submitted = a.isSubmitted();
  // A submitted attempt without a submission time falls back to the time it was started.
  const std::string& stamp = submitted && a.submittedAt ? *a.submittedAt : a.startedAt;
  std::string age = attemptAge(stamp, nowEpochSeconds);
  // Without a positive maximum a score would have nothing to be measured against, so the next case
  // shows the count of correct answers as the title.
  if (submitted && a.maxScore > 0)
    return {scoreText(a.score) + " / " + scoreText(a.maxScore) + " marks",
            std::to_string(a.correct) + " of " + std::to_string(a.total) + " correct \u00b7 " + age};
  if (submitted) return {std::to_string(a.correct) + " / " + std::to_string(a.total) + " correct", age};
  return {"In progress", "Started " + age + " \u00b7 tap to resume"};
}

// ---- the placement check ----

std::vector<app::DremaQuestion> checkQuestions(const std::vector<app::DremaQuestion>& all) {
  std::vector<app::DremaQuestion> out;
  for (const auto& q : all)
    if (!q.options.empty()) out.push_back(q);
  return out;
}

// A changed answer is overwritten in place, so the question keeps its position in first-answer
// order.
void CheckAnswers::record(int64_t questionId, int64_t choice) {
  for (auto& [id, c] : entries_) {
    if (id == questionId) {
      c = choice;
      return;
    }
  }
  entries_.emplace_back(questionId, choice);
}

// Empty means not answered yet. A recorded −1 is still a value, so "not sure" counts as answered
// in threadSegs.
std::optional<int64_t> CheckAnswers::choiceFor(int64_t questionId) const {
  for (const auto& [id, c] : entries_)
    if (id == questionId) return c;
  return std::nullopt;
}

std::vector<std::pair<int, int64_t>> CheckAnswers::positionsIn(const std::vector<app::DremaQuestion>& questions) const {
  std::map<int64_t, int> position;
  // emplace keeps the first position when an id occurs twice in the list.
  for (size_t i = 0; i < questions.size(); ++i) position.emplace(questions[i].id, static_cast<int>(i));
  std::vector<std::pair<int, int64_t>> out;
  for (const auto& [id, c] : entries_)
    if (auto it = position.find(id); it != position.end()) out.emplace_back(it->second, c);
  return out;
}

std::vector<std::string> subjectsOf(const std::vector<app::DremaQuestion>& questions) {
  std::vector<std::string> out;
  for (const auto& q : questions)
    if (std::find(out.begin(), out.end(), q.subject) == out.end()) out.push_back(q.subject);
  return out;
}

ui::Color colorForSubject(const std::string& subject, const std::vector<std::string>& subjects) {
  static const uint32_t colours[] = {0xFF6C8EF5, 0xFF52B788, 0xFFC77B8B, 0xFFE9A23B, 0xFF9B7EDE};
  auto it = std::find(subjects.begin(), subjects.end(), subject);
  // Colours repeat after five subjects, so the sixth looks like the first. A subject missing from
  // the list also gets the first colour.
  size_t at = it == subjects.end() ? 0 : static_cast<size_t>(it - subjects.begin()) % 5;
  return ui::Color(colours[at]);
}

std::vector<SegData> threadSegs(const std::vector<app::DremaQuestion>& questions, const std::vector<std::string>& subjects,
                                int currentIndex, const CheckAnswers& answers) {
  std::string currentSubject;
  if (currentIndex >= 0 && currentIndex < static_cast<int>(questions.size()))
    currentSubject = questions[static_cast<size_t>(currentIndex)].subject;
  std::vector<SegData> out;
  for (const auto& subject : subjects) {
    int total = 0, answered = 0;
    for (const auto& q : questions) {
      if (q.subject != subject) continue;
      ++total;
      answered += answers.choiceFor(q.id).has_value();
    }
    // The index range is tested again here because currentSubject stays empty for an index out of
    // range, which would otherwise mark a subject with an empty name as current.
    out.push_back({subject, colorForSubject(subject, subjects), total == 0 ? 0.0 : double(answered) / total,
                   subject == currentSubject && currentIndex >= 0 && currentIndex < static_cast<int>(questions.size())});
  }
  return out;
}

std::string kickerOf(const app::DremaQuestion& q) {
  return upperCased(q.topic.empty() ? q.subject : q.subject + " \u00b7 " + q.topic);
}

// Each dollar sign switches between text and TeX: "Find $x$ now" gives the text "Find ", the TeX
// "x" and the text " now". The switch happens even when a piece is empty and dropped, so a leading
// dollar still starts TeX. After an unpaired dollar the rest counts as TeX.
std::vector<MathPiece> inlineMathPieces(const std::string& text) {
  std::vector<MathPiece> out;
  size_t start = 0;
  bool tex = false;
  while (true) {
    size_t dollar = text.find('$', start);
    std::string piece = text.substr(start, dollar == std::string::npos ? std::string::npos : dollar - start);
    if (!piece.empty()) out.push_back({tex, std::move(piece)});
    if (dollar == std::string::npos) break;
    start = dollar + 1;
    tex = !tex;
  }
  return out;
}

std::string historyHeading(size_t attempts) {
  return attempts == 1 ? "Attempt history \u00b7 1 attempt" : "Attempt history \u00b7 " + std::to_string(attempts) + " attempts";
}

std::string localDayMonth(const std::string& stamp) {
  auto parsed = parseIsoStamp(stamp);
  if (!parsed) return "";
  auto at = isoEpochSeconds(*parsed);
  if (!at) return "";
  // Converts to the local date, so near midnight the day can differ from the one attemptAge takes
  // straight from the stamp.
  CivilDate d = localDateOf(*at);
  return std::to_string(d.day) + " " + monthShort(d.month);
}

std::string levelLine(const std::string& level) {
  std::string l = plumo::trimmed(level);
  if (l.empty()) return "Ruvo is using your result to pick where to start you. You can retake it any time.";
  return "Ruvo started you at the " + l + " level. You can retake it any time.";
}

// ---- the question chooser ----

double chooserInitialOffset(int current) { return std::max(0.0, current * 92.0 - 80.0); }

}  // namespace plumo::desk
