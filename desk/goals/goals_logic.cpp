/*
 * Turns goal, dashboard and plan records into the strings, rows and numbers the goal windows show,
 * and holds the rules for editing them. The functions keep no state between calls: list edits take
 * the list by value and return the changed copy. For the analytics, subjectRows runs first and its
 * rows go into readiness, whose fraction readinessPercent turns into a whole number. For the
 * proposal, firstWeek cuts the day list and dayLine words one day at a time.
 */
#include "desk/goals/goals_logic.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/text/trim.h"
#include "desk/format/formats.h"


namespace plumo::desk::goals {
namespace {

// Changes ASCII letters only and leaves other bytes as they are, so UTF-8 text survives and the
// result doesn't depend on the locale.
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Ignores case and outer spaces, so " Advanced " weighs 1.0. An empty or unknown level weighs 0,
// which caps that subject's score at 0.5.
double levelWeight(const std::string& level) {
  std::string l = lowered(plumo::trimmed(level));
  if (l == "advanced") return 1.0;
  if (l == "intermediate") return 0.66;
  if (l == "foundation") return 0.33;
  return 0;
}

}  // namespace

TimeLine availabilityLine(const app::DremaGoal& g) {
  // The prompt appears only when both times are below one minute. Days off alone don't count as an
  // answer, so they stay out of the line until a time is set.
  if (g.weekdayMins < 1 && g.weekendMins < 1) return {"How much time do you have?", true};
  std::string text = minsLabel(g.weekdayMins) + " weekdays \u00b7 " + minsLabel(g.weekendMins) + " weekends";
  if (!g.blackouts.empty()) {
    size_t n = g.blackouts.size();
    text += " \u00b7 " + std::to_string(n) + " day" + (n == 1 ? "" : "s") + " off";
  }
  return {text, false};
}

std::vector<MenuEntry> goalMenuEntries(const app::DremaGoal& g) {
  // An empty date string counts as no date, the same as a missing one.
  bool dated = g.examDate && !g.examDate->empty();
  std::vector<MenuEntry> out;
  if (!g.isPrimary) out.push_back({"primary", "Make primary"});
  out.push_back({"date", dated ? "Change date" : "Set target date"});
  if (dated) out.push_back({"cleardate", "Clear date"});
  if (g.courseId) out.push_back({"refine", "Refine plan"});
  out.push_back({"remove", "Remove"});
  return out;
}

std::string mimeFor(const std::string& extension) {
  static const std::map<std::string, std::string> kTypes{{"pdf", "application/pdf"},
                                                         {"png", "image/png"},
                                                         {"jpg", "image/jpeg"},
                                                         {"jpeg", "image/jpeg"},
                                                         {"webp", "image/webp"}};
  auto it = kTypes.find(lowered(extension));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a folder, so "v1.2/notes" has no
  // extension.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
  return name.substr(dot + 1);
}

std::string fileLine(const std::optional<std::string>& name, size_t bytes) {
  // Rounds up without adding to `bytes` first, which could overflow: 1024 bytes give 1 KB, 1025
  // give 2.
  size_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return (name ? *name : std::string("file")) + "  \u00b7  " + std::to_string(kb) + " KB";
}

std::string initialPreset(const std::optional<std::string>& profileGoal) {
  std::string goal = profileGoal ? plumo::trimmed(*profileGoal) : std::string();
  const auto& all = presets();
  return std::find(all.begin(), all.end(), goal) != all.end() ? goal : all.front();
}

bool planReady(const std::string& name, bool fromFile, bool hasBytes, const std::string& pasted) {
  if (plumo::trimmed(name).empty()) return false;
  return fromFile ? hasBytes : !plumo::trimmed(pasted).empty();
}

std::vector<std::string> withAwayDay(std::vector<std::string> days, const std::string& iso) {
  if (std::find(days.begin(), days.end(), iso) != days.end()) return days;
  days.push_back(iso);
  // Plain string order is date order as long as the days are written year first with padded months
  // and days.
  std::sort(days.begin(), days.end());
  return days;
}

std::vector<std::string> withoutAwayDay(std::vector<std::string> days, const std::string& iso) {
  auto it = std::find(days.begin(), days.end(), iso);
  if (it != days.end()) days.erase(it);
  return days;
}

std::vector<SubjectRow> subjectRows(const app::DremaStudyDashboard& d) {
  std::map<std::string, std::string> levels;
  // When a subject is listed twice, the later level wins.
  for (const auto& l : d.levels) levels[l.subject] = l.level;
  std::vector<SubjectRow> rows;
  for (const auto& s : d.subjects) {
    double coverage = s.total == 0 ? 0.0 : static_cast<double>(s.completed) / static_cast<double>(s.total);
    auto it = levels.find(s.subject);
    std::string level = it == levels.end() ? std::string() : it->second;
    // Coverage and level count half each: 3 of 4 topics done at "intermediate" gives 0.375 + 0.33
    // = 0.705.
    rows.push_back({s.subject, level, 0.5 * coverage + 0.5 * levelWeight(level)});
  }
  return rows;
}

double readiness(const app::DremaStudyDashboard& d, const std::vector<SubjectRow>& rows) {
  if (!rows.empty()) {
    double sum = 0;
    for (const auto& r : rows) sum += r.score;
    // Each subject counts the same whatever its size. Only without rows does the overall completed
    // share stand in.
    return sum / static_cast<double>(rows.size());
  }
  return d.total == 0 ? 0.0 : static_cast<double>(d.completed) / static_cast<double>(d.total);
}

int readinessPercent(double r) { return static_cast<int>(std::round(r * 100)); }

std::optional<std::string> daysToExamLabel(const std::optional<int64_t>& days) {
  if (!days) return std::nullopt;
  if (*days > 0) return "in " + std::to_string(*days) + " days";
  return "exam passed";
}

double newMaterialShare(const app::DremaStudyPlan& plan) {
  double runway = plan.runwayDays > 0 ? static_cast<double>(plan.runwayDays) : 1.0;
  // The runway is at least 1 here, so the clamp's bounds are in order and the division is defined.
  // A runway of 40 days with 10 in reserve gives 0.75.
  double reserve = std::clamp(static_cast<double>(plan.revisionReserveDays), 0.0, runway);
  return (runway - reserve) / runway;
}

DayLine dayLine(const app::DremaPlanDay& day) {
  DayLine line{day.date, {}, {}, day.isRest()};
  if (line.rest) {
    line.titles = "Rest";
    line.minutes = "\u2014";
    return line;
  }
  std::vector<std::string> seen;
  int64_t mins = 0;
  for (const auto& b : day.blocks) {
    mins += b.estMins;
    // The minutes are added before this check, so a title that returns later in the day is named
    // once but its time still counts.
    if (std::find(seen.begin(), seen.end(), b.title) != seen.end()) continue;
    line.titles += (seen.empty() ? "" : " \u00b7 ") + b.title;
    seen.push_back(b.title);
  }
  line.minutes = std::to_string(mins) + "m";
  return line;
}

std::vector<app::DremaPlanDay> firstWeek(const app::DremaStudyPlan& plan) {
  size_t n = std::min<size_t>(plan.days.size(), 7);
  return {plan.days.begin(), plan.days.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace plumo::desk::goals
