// Records of the student's goals and the service's planning towards them: the day-by-day study
// plan, today's blocks, the pace against the exam date, proposed revisions, per-topic mastery and
// the week review. Dates are texts as the service sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/drema_json.h"

namespace plumo::app {

struct DremaGoal {
  int64_t id = 0;
  std::string goal;  // in the student's words
  std::optional<int64_t> courseId;
  std::optional<std::string> examDate;
  bool isPrimary = false;
  int64_t weekdayMins = 0;
  int64_t weekendMins = 0;
  std::vector<std::string> blackouts;  // dates without study
  static DremaGoal fromJson(const Json& j);
};

struct DremaPlanBlock {
  std::string kind;  // "close" marks the block that closes the day
  std::string title;
  int64_t estMins = 0;
  int64_t topicId = 0;
  bool partial = false;
  bool fromMiss = false;
  static DremaPlanBlock fromJson(const Json& j);
};

struct DremaPlanDay {
  std::string date;
  std::string status;
  std::vector<DremaPlanBlock> blocks;
  bool isRest() const { return status == "rest"; }
  static DremaPlanDay fromJson(const Json& j);
};

struct DremaStudyPlan {
  std::string examDate;
  std::string newMaterialEnds;
  int64_t runwayDays = 0;
  int64_t revisionReserveDays = 0;
  int64_t weeklyTargetTopics = 0;
  int64_t scheduledTopics = 0;
  int64_t unscheduledTopics = 0;
  std::vector<DremaPlanDay> days;
  static DremaStudyPlan fromJson(const Json& j);
};

struct DremaToday {
  std::string date;
  int64_t phase = 1;
  std::string status;
  int64_t budgetMins = 0;
  int64_t planBudgetMins = 0;
  bool reviewOnly = false;
  int64_t dueCards = 0;
  std::vector<DremaPlanBlock> blocks;
  bool isRest() const { return status == "rest"; }
  int64_t totalMins() const;
  static DremaToday fromJson(const Json& j);
};

struct DremaPace {
  int64_t daysLeft = 0;
  std::string newMaterialEnds;
  int64_t remainingTopics = 0;
  double requiredPerWeek = 0.0;
  double actualPerWeek7 = 0.0;
  double actualPerWeek14 = 0.0;
  std::string projectedFinish;
  int64_t spareDays = 0;
  int64_t revisionReserveDays = 0;
  int64_t revisionReserveDaysLeft = 0;
  bool revisionReserveIntact = false;
  std::string verdict;  // "ahead", "on_track", "behind", "stalled", "complete"; else too little history
  int64_t historyDays = 0;
  bool hasProjection() const { return !projectedFinish.empty(); }
  static DremaPace fromJson(const Json& j);
};

struct DremaRevisionRow {
  std::string op;  // the sign shown before the row
  std::string label;
  std::string detail;
  std::string tag;
  bool isCost() const { return tag == "cost"; }
  static DremaRevisionRow fromJson(const Json& j);
};

struct DremaTriageTopic {
  std::string title;
  int64_t pyqCount = 0;  // times asked in past papers
  bool covered = false;
  static DremaTriageTopic fromJson(const Json& j);
};

struct DremaRevision {
  int64_t id = 0;
  std::string lever;
  std::vector<DremaRevisionRow> rows;
  bool feasible = true;
  std::vector<DremaTriageTopic> triage;
  std::string triageNote;
  static DremaRevision fromJson(const Json& j);
};

struct DremaMastery {
  int64_t topicId = 0;
  int64_t coverage = 0;
  double retention = 0.0;
  std::string source;
  bool isDeclared() const { return source == "declared"; }
  static DremaMastery fromJson(const Json& j);
};

struct DremaSubjectWeek {
  std::string subject;
  int64_t planned = 0;
  int64_t done = 0;
  static DremaSubjectWeek fromJson(const Json& j);
};

struct DremaMovedTopic {
  std::string title;
  static DremaMovedTopic fromJson(const Json& j);
};

// What the student wrote when closing a day.
struct DremaDayNote {
  std::string date;
  std::string stuck;
  std::string slipped;
  static DremaDayNote fromJson(const Json& j);
};

struct DremaWeekReview {
  std::string weekOf;
  std::string weekEnd;
  int64_t plannedTopics = 0;
  int64_t doneTopics = 0;
  int64_t plannedDays = 0;
  int64_t activeDays = 0;
  std::string observation;
  std::string observationTone;  // "good" or "warn"
  std::vector<DremaSubjectWeek> bySubject;
  std::vector<DremaMovedTopic> wentStale;
  std::vector<DremaMovedTopic> gotSolid;
  std::vector<DremaDayNote> notes;
  std::vector<DremaMovedTopic> sureAndWrong;
  std::vector<DremaMovedTopic> unsureAndRight;
  std::string suggestedInstruction;
  bool partialWeek = false;
  bool empty = false;
  static DremaWeekReview fromJson(const Json& j);
};

}  // namespace plumo::app
