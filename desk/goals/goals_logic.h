// The rules behind the goal windows, free of the element layer and the hub: what a goal card,
// its menu and its time line say, the add form's file and readiness rules, the away-day list,
// the analytics readiness and the plan proposal's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/course_records.h"
#include "app/drema/plan_records.h"

namespace plumo::desk::goals {

// ---- goal card and menu ----
struct TimeLine {
  std::string text;
  bool prompt = false;  // nothing set: the line asks, in the accent
};
TimeLine availabilityLine(const app::DremaGoal& goal);

struct MenuEntry {
  std::string value, label;
};
std::vector<MenuEntry> goalMenuEntries(const app::DremaGoal& goal);

// ---- add form ----
inline const std::vector<std::string>& presets() {
  static const std::vector<std::string> p{"JEE", "NEET", "UPSC", "Board exam", "Monthly test", "K\u201312 subjects"};
  return p;
}
// The preset the form starts on: the student's own goal when it is one of the presets, else "JEE".
std::string initialPreset(const std::optional<std::string>& profileGoal);
inline const std::vector<std::string>& planFileExtensions() {
  static const std::vector<std::string> e{"pdf", "png", "jpg", "jpeg", "webp"};
  return e;
}
std::string mimeFor(const std::string& extension);
// The extension of a file name ("" without one).
std::string extensionOf(const std::string& name);
// "name  ·  N KB": kilobytes rounded up; "file" for a missing name.
std::string fileLine(const std::optional<std::string>& name, size_t bytes);
bool planReady(const std::string& name, bool fromFile, bool hasBytes, const std::string& pasted);

// ---- availability ----
inline const std::vector<int64_t>& timeOptions() {
  static const std::vector<int64_t> t{0, 30, 60, 90, 120, 180, 240};
  return t;
}
// The list with `iso` added and sorted; unchanged (stored order kept) when it is there already.
std::vector<std::string> withAwayDay(std::vector<std::string> days, const std::string& iso);
// The list without the first occurrence of `iso`.
std::vector<std::string> withoutAwayDay(std::vector<std::string> days, const std::string& iso);

// ---- analytics ----
struct SubjectRow {
  std::string subject, level;
  double score = 0;
};
std::vector<SubjectRow> subjectRows(const app::DremaStudyDashboard& d);
double readiness(const app::DremaStudyDashboard& d, const std::vector<SubjectRow>& rows);
int readinessPercent(double readiness);
// "in N days", "exam passed", or none without a count.
std::optional<std::string> daysToExamLabel(const std::optional<int64_t>& days);

// ---- plan proposal ----
// The share of the bar that is new material (the rest is the revision reserve).
double newMaterialShare(const app::DremaStudyPlan& plan);
struct DayLine {
  std::string date, titles, minutes;
  bool rest = false;
};
DayLine dayLine(const app::DremaPlanDay& day);
// The days the first week shows: at most seven.
std::vector<app::DremaPlanDay> firstWeek(const app::DremaStudyPlan& plan);

}  // namespace plumo::desk::goals
