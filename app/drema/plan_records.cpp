/*
 * Reads goals, study plans, today's blocks, pace, revisions, mastery and week reviews from JSON.
 * Larger records build their lists from the smaller ones, and plan days and today share the same
 * block type. Figures such as remaining topics or spare days are taken from the reply as they
 * stand; the one sum worked out here is the minutes of today's blocks. Several defaults matter
 * beyond parsing, because the small predicates of the records compare against those texts.
 */
#include "app/drema/plan_records.h"

namespace plumo::app {

using namespace kind;

DremaGoal DremaGoal::fromJson(const Json& j) {
  DremaGoal g;
  g.id = whole(j, "id");
  g.goal = kind::text(j, "goal");
  g.courseId = optWhole(j, "courseId");
  g.examDate = optText(j, "examDate");
  g.isPrimary = flag(j, "isPrimary");
  optWhole(j, "position");
  g.weekdayMins = whole(j, "weekdayMins");
  g.weekendMins = whole(j, "weekendMins");
  for (const Json& d : array(j, "blackouts")) {
    // Entries that are not strings are passed over without an error.
    if (d.is_string()) g.blackouts.push_back(d.get<std::string>());
  }
  return g;
}

DremaPlanBlock DremaPlanBlock::fromJson(const Json& j) {
  // The string member kind does not hide the namespace, since a name before :: is looked up among
  // namespaces and types only. The values must follow the member order: estMins and topicId share
  // a type, as do the two flags.
  return {kind::text(j, "kind"),       kind::text(j, "title"),   whole(j, "estMins"),
          whole(j, "topicId"), flag(j, "partial"), flag(j, "fromMiss")};
}

DremaPlanDay DremaPlanDay::fromJson(const Json& j) {
  DremaPlanDay d;
  d.date = kind::text(j, "date");
  optWhole(j, "budgetMins");
  // With this default, a day that gives no status is not a rest day.
  d.status = kind::text(j, "status", "planned");
  optWhole(j, "phase");
  d.blocks = lenientList<DremaPlanBlock>(j, "blocks");
  return d;
}

DremaStudyPlan DremaStudyPlan::fromJson(const Json& j) {
  DremaStudyPlan p;
  optWhole(j, "id");
  p.examDate = kind::text(j, "examDate");
  p.newMaterialEnds = kind::text(j, "newMaterialEnds");
  p.runwayDays = whole(j, "runwayDays");
  p.revisionReserveDays = whole(j, "revisionReserveDays");
  p.weeklyTargetTopics = whole(j, "weeklyTargetTopics");
  p.scheduledTopics = whole(j, "scheduledTopics");
  p.unscheduledTopics = whole(j, "unscheduledTopics");
  p.days = lenientList<DremaPlanDay>(j, "days");
  return p;
}

// Adds up every block, including partial ones and the closing one: 25, 40 and 5 minutes give 70.
// The result is 0 without blocks and is not held against budgetMins.
int64_t DremaToday::totalMins() const {
  int64_t sum = 0;
  for (const auto& b : blocks) sum += b.estMins;
  return sum;
}

DremaToday DremaToday::fromJson(const Json& j) {
  DremaToday t;
  t.date = kind::text(j, "date");
  // Phases default to 1, in line with the member's initial value, where the other numbers fall
  // back to the reader's own default.
  t.phase = whole(j, "phase", 1);
  t.status = kind::text(j, "status");
  t.budgetMins = whole(j, "budgetMins");
  t.planBudgetMins = whole(j, "planBudgetMins");
  t.reviewOnly = flag(j, "reviewOnly");
  t.dueCards = whole(j, "dueCards");
  t.blocks = lenientList<DremaPlanBlock>(j, "blocks");
  return t;
}

DremaPace DremaPace::fromJson(const Json& j) {
  DremaPace p;
  p.daysLeft = whole(j, "daysLeft");
  kind::text(j, "examDate");
  p.newMaterialEnds = kind::text(j, "newMaterialEnds");
  optWhole(j, "totalTopics");
  optWhole(j, "coveredTopics");
  p.remainingTopics = whole(j, "remainingTopics");
  p.requiredPerWeek = real(j, "requiredPerWeek");
  p.actualPerWeek7 = real(j, "actualPerWeek7");
  p.actualPerWeek14 = real(j, "actualPerWeek14");
  // An empty text means that there is no projection; hasProjection tests exactly that.
  p.projectedFinish = kind::text(j, "projectedFinish");
  p.spareDays = whole(j, "spareDays");
  p.revisionReserveDays = whole(j, "revisionReserveDays");
  p.revisionReserveDaysLeft = whole(j, "revisionReserveDaysLeft");
  p.revisionReserveIntact = flag(j, "revisionReserveIntact");
  // The default is none of the named verdicts, so it reads as too little history.
  p.verdict = kind::text(j, "verdict", "unknown");
  p.historyDays = whole(j, "historyDays");
  return p;
}

DremaRevisionRow DremaRevisionRow::fromJson(const Json& j) {
  // All four members are strings, so their order here is what keeps them apart. A tag landing in
  // another place would make isCost fail silently.
  return {kind::text(j, "op", "~"), kind::text(j, "label"), kind::text(j, "detail"), kind::text(j, "tag")};
}

DremaTriageTopic DremaTriageTopic::fromJson(const Json& j) {
  optWhole(j, "topicId");
  DremaTriageTopic t;
  t.title = kind::text(j, "title");
  kind::text(j, "subject");
  t.pyqCount = whole(j, "pyqCount");
  t.covered = flag(j, "covered");
  return t;
}

DremaRevision DremaRevision::fromJson(const Json& j) {
  DremaRevision r;
  r.id = whole(j, "id");
  optWhole(j, "goalId");
  kind::text(j, "instruction");
  kind::text(j, "kind");
  r.lever = kind::text(j, "lever", "none");
  r.rows = lenientList<DremaRevisionRow>(j, "rows");
  optWhole(j, "reserveBefore");
  optWhole(j, "reserveAfter");
  optWhole(j, "unscheduledAfter");
  // Feasibility has its own reader because the usual flag default would turn a revision that
  // leaves the field out into an impossible one.
  r.feasible = flagDefaultTrue(j, "feasible");
  r.triage = lenientList<DremaTriageTopic>(j, "triage");
  r.triageNote = kind::text(j, "triageNote");
  return r;
}

DremaMastery DremaMastery::fromJson(const Json& j) {
  DremaMastery m;
  m.topicId = whole(j, "topicId");
  m.coverage = whole(j, "coverage");
  m.retention = real(j, "retention");
  // Mastery without a stated source counts as declared, which isDeclared then reports.
  m.source = kind::text(j, "source", "declared");
  optWhole(j, "attempts");
  // The field may be absent, but a value found here has to be a number. It is checked and not
  // stored.
  if (const Json* c = find(j, "confidenceCalibration"); c != nullptr && !c->is_number())
    fail("confidenceCalibration", "number");
  return m;
}

DremaSubjectWeek DremaSubjectWeek::fromJson(const Json& j) {
  return {kind::text(j, "subject"), whole(j, "planned"), whole(j, "done")};
}

DremaMovedTopic DremaMovedTopic::fromJson(const Json& j) {
  optWhole(j, "topicId");
  // The title alone is kept, so topics in different lists of a week review cannot be matched by
  // id.
  DremaMovedTopic t{kind::text(j, "title")};
  kind::text(j, "subject");
  return t;
}

DremaDayNote DremaDayNote::fromJson(const Json& j) {
  DremaDayNote n{kind::text(j, "date"), kind::text(j, "stuck"), kind::text(j, "slipped")};
  optWhole(j, "effort");
  return n;
}

DremaWeekReview DremaWeekReview::fromJson(const Json& j) {
  DremaWeekReview w;
  w.weekOf = kind::text(j, "weekOf");
  w.weekEnd = kind::text(j, "weekEnd");
  w.plannedTopics = whole(j, "plannedTopics");
  w.doneTopics = whole(j, "doneTopics");
  optWhole(j, "plannedMins");
  w.plannedDays = whole(j, "plannedDays");
  w.activeDays = whole(j, "activeDays");
  w.observation = kind::text(j, "observation");
  // A missing tone reads as "good", so a warning has to be stated by the reply.
  w.observationTone = kind::text(j, "observationTone", "good");
  w.bySubject = lenientList<DremaSubjectWeek>(j, "bySubject");
  w.wentStale = lenientList<DremaMovedTopic>(j, "wentStale");
  w.gotSolid = lenientList<DremaMovedTopic>(j, "gotSolid");
  w.notes = lenientList<DremaDayNote>(j, "notes");
  w.sureAndWrong = lenientList<DremaMovedTopic>(j, "sureAndWrong");
  w.unsureAndRight = lenientList<DremaMovedTopic>(j, "unsureAndRight");
  w.suggestedInstruction = kind::text(j, "suggestedInstruction");
  w.partialWeek = flag(j, "partialWeek");
  // Taken from the reply, not derived from the counts or lists above, so it can be set
  // independently of them.
  w.empty = flag(j, "empty");
  return w;
}

}  // namespace plumo::app
