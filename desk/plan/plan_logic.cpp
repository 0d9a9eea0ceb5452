/*
 * Turns plan records into the words, colours and choices that the plan panels show. Most functions
 * depend on their arguments alone; the two view functions read the state hub to decide between a
 * record, a status and a spinner. Verdicts and block kinds arrive as plain strings, and each
 * lookup has a fallback for a value it does not know. Day counts are signed, with negative spare
 * days meaning late, so the wording functions flip the sign before they format a delay.
 */
#include "desk/plan/plan_logic.h"

#include <cmath>
#include <cstdio>

#include "app/state/desk_fields.h"
#include "desk/format/formats.h"

namespace plumo::desk {
namespace {

// Only exactly 1 is singular, so zero reads "0 topics".
std::string topics(int64_t n) { return std::to_string(n) + (n == 1 ? " topic" : " topics"); }

std::string remainingSentence(const app::DremaPace& p) {
  return topics(p.remainingTopics) + " left, with " + weeksish(p.spareDays) + " spare before revision starts.";
}

}  // namespace

// Verdicts not listed here, the empty string among them, get the last label.
std::string paceLabel(const std::string& verdict) {
  if (verdict == "ahead") return "Ahead";
  if (verdict == "on_track") return "On track";
  if (verdict == "behind") return "Behind";
  if (verdict == "stalled") return "Stopped";
  if (verdict == "complete") return "All covered";
  return "Too early to say";
}

ui::Color paceTint(const std::string& verdict, const app::MockPalette& pal) {
  if (verdict == "ahead" || verdict == "on_track" || verdict == "complete") return pal.teal;
  if (verdict == "behind" || verdict == "stalled") return kWarningRed;
  return pal.inkMuted;
}

// Each special verdict has its own sentence, and what is left falls through to the topics
// remaining and the spare time. For "behind", spareDays is negated, so -10 is worded as a delay of
// 10 days.
std::string paceSentence(const app::DremaPace& p) {
  const std::string& v = p.verdict;
  if (v == "behind")
    return "At this rate the last topic lands " + weeksish(-p.spareDays) + " after new material was meant to end.";
  if (v == "stalled") return "Nothing new covered in a fortnight, with " + topics(p.remainingTopics) + " to go.";
  if (v == "complete") return "Every topic is covered. What is left is keeping it.";
  if (v == "unknown" || v.empty()) {
    // Above 1 the number of days is worth quoting, and the plural "days" is right; with 0 or 1 the
    // plan is simply called new.
    if (p.historyDays > 1)
      return "Not enough yet to project \u2014 " + std::to_string(p.historyDays) +
             " days of this plan so far, and a guess off that would be worse than nothing.";
    return "This plan is new. Give it a fortnight and I can tell you where your pace lands.";
  }
  return remainingSentence(p);
}

// The same two verdicts that paceTint colours red.
bool paceNeedsLevers(const std::string& verdict) { return verdict == "behind" || verdict == "stalled"; }

std::string daysLeftText(int64_t daysLeft) {
  return daysLeft > 0 ? std::to_string(daysLeft) + " days left" : "exam passed";
}

// Zero spare days count as spare, not over. The negation means weeksish gets a positive number in
// both late and early cases.
std::string spareChipText(int64_t spareDays) {
  return spareDays < 0 ? weeksish(-spareDays) + " over" : weeksish(spareDays) + " spare";
}

std::string reserveLine(const app::DremaPace& p) {
  // The unit is chosen once, from the full reserve, and used for both numbers so they can be
  // compared: a reserve of 21 days with 10 left gives both in weeks, while one of 10 with 4 left
  // gives both in days.
  const bool weeks = p.revisionReserveDays >= 14;
  const std::string reserve = unit(p.revisionReserveDays, weeks);
  if (p.revisionReserveIntact) return "Revision reserve intact \u2014 " + reserve + " held back for revision and mocks.";
  const std::string left = p.revisionReserveDaysLeft == 0 ? "nothing" : unit(p.revisionReserveDaysLeft, weeks);
  return "Revision reserve down to " + left + ", from " + reserve + ". Falling behind is spent out of revision.";
}

std::string rateText(double v) {
  char b[64];
  // A whole number such as 3 prints as "3" and 2.5 as "2.5". The test is on the exact value, so
  // 2.96 rounds to "3.0" and keeps its decimal. Infinities and NaN take the second format.
  std::snprintf(b, sizeof b, std::isfinite(v) && v == std::floor(v) ? "%.0f" : "%.1f", v);
  return b;
}

// The last line serves "close" and also any kind not named above it.
BlockStyle blockStyle(const std::string& kind, const app::MockPalette& pal) {
  if (kind == "revise") return {BlockIcon::replay, pal.teal, "REVISE"};
  if (kind == "new") return {BlockIcon::book, pal.accentDeep, "NEW"};
  if (kind == "teach") return {BlockIcon::speak, pal.accentDeep, "TEACH"};
  if (kind == "practice") return {BlockIcon::pencil, pal.teal, "PRACTICE"};
  if (kind == "mock") return {BlockIcon::clipboard, pal.accentDeep, "MOCK"};
  return {BlockIcon::checkCircle, pal.inkMuted, "CLOSE"};
}

std::vector<BudgetChoice> budgetChoices(int64_t planBudgetMins) {
  std::vector<BudgetChoice> out;
  // The comparison is strict so that the plan's own budget is not listed twice: a budget of 60
  // offers 30, 45 and then all of it. A budget of 30 or less leaves only the last entry.
  for (int64_t m : {30, 45, 60, 90, 120})
    if (m < planBudgetMins) out.push_back({hm(m), m});
  out.push_back({"All of it (" + hm(planBudgetMins) + ")", std::nullopt});
  return out;
}

std::string todaySubtitle(const app::DremaToday& d) {
  if (d.isRest()) return "The plan leaves one day a week clear.";
  std::string out;
  // The separator goes before a part only when something is already there, so parts can be skipped
  // freely without a stray dot.
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " \u00b7 ") + part; };
  if (d.reviewOnly) add("Review only \u2014 you said you are busy");
  if (d.phase == 3) add("Revision and mocks");
  if (d.dueCards > 0) add(std::to_string(d.dueCards) + " cards due");
  add(d.date);
  return out;
}

// Review-only wins over a shortened day, so at most one note is shown even when both apply.
std::optional<std::string> todayNote(const app::DremaToday& d) {
  if (d.reviewOnly)
    return "No new material while you are busy, but the review carries on \u2014 stopping that is how a fortnight "
           "away costs a month.";
  if (!d.isRest() && d.budgetMins < d.planBudgetMins)
    return "Composed for " + hm(d.budgetMins) + " instead of " + hm(d.planBudgetMins) +
           " \u2014 new material waits, review does not.";
  return std::nullopt;
}

RecordView todayView(const app::DeskFields& hub, int64_t goalId) {
  if (goalId == 0) return RecordView::status;
  // The record is tested before the loading flag, so a day already loaded for this goal stays on
  // screen while it is loaded again.
  if (hub.todayGoalId == goalId && hub.today) return RecordView::record;
  if (hub.todayGoalId == goalId && !hub.todayLoading) return RecordView::status;
  // Loading, another goal's record, or nothing yet before the panel's first load: this goal's
  // load is on its way.
  return RecordView::spinner;
}

// The same order of tests as todayView, on the hub's week review fields.
RecordView weekReviewView(const app::DeskFields& hub, int64_t goalId) {
  if (goalId == 0) return RecordView::status;
  if (hub.weekReviewGoalId == goalId && hub.weekReview) return RecordView::record;
  if (hub.weekReviewGoalId == goalId && !hub.weekReviewLoading) return RecordView::status;
  return RecordView::spinner;
}

std::optional<std::string> steppedWeek(const std::string& weekOf, int delta) {
  auto d = isoDateOf(weekOf);
  if (!d) return std::nullopt;
  // The step is widened to 64 bits before it is multiplied, and the date arithmetic works in days:
  // "2027-03-01" with delta -1 becomes "2027-02-22".
  return iso(addDays(*d, int64_t{delta} * 7));
}

std::string subjectCount(const app::DremaSubjectWeek& s) {
  if (s.planned == 0) return std::to_string(s.done) + " unplanned";
  return std::to_string(s.done) + " of " + std::to_string(s.planned);
}

double subjectShare(const app::DremaSubjectWeek& s) {
  // Tested first because the division below needs a planned count other than zero.
  if (s.planned == 0) return 1.0;
  double share = static_cast<double>(s.done) / static_cast<double>(s.planned);
  // Doing more than planned fills the bar and no further: 3 done of 2 planned is 1.5, held to 1.
  return share < 0 ? 0 : share > 1 ? 1 : share;
}

// Cuts the formatted date at its second space, so "5 Mar 2027" becomes "5 Mar". Text with fewer
// than two spaces comes back whole.
std::string noteDay(const std::string& date) {
  std::string pretty = prettyDay(date);
  auto first = pretty.find(' ');
  if (first == std::string::npos) return pretty;
  auto second = pretty.find(' ', first + 1);
  return second == std::string::npos ? pretty : pretty.substr(0, second);
}

}  // namespace plumo::desk
