// The hub operations the home shell calls that other parts of the app provide (the desk's data
// loaders, lesson targets, the tutor's connection). Each is optional: an empty hook does nothing,
// answers nothing or, for a wait, finishes at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "desk/panels/dashboard.h"

namespace plumo::canvas {

struct DeskHooks {
  // Loaders; `force` reloads what is held. Unforced they return at once when data or an error is held.
  std::function<void(bool force)> loadGoals;
  std::function<void(bool force)> loadTodos;
  std::function<void(bool force)> loadNotifications;
  std::function<void(bool force)> loadStudyDashboard;
  std::function<void(bool force)> loadGoalDashboards;
  std::function<void()> markNotificationsSeen;
  std::function<async::Task<void>(int64_t goalId)> setPrimaryGoal;
  std::function<void(int64_t topicId)> setLessonTarget;
  std::function<void(int64_t courseId, int64_t itemId)> setEncyclopediaLessonTarget;
  std::function<async::Task<bool>(std::string goal)> hasCourseForGoal;
  std::function<void(int64_t goalId, std::string stuck, std::string didnt, int effort)> closeDay;
  // Started without waiting; the coach shows the questions when they arrive.
  std::function<void(std::string subject)> reloadCoachQuestions;
  // The tutor: connect and report whether it connected; send a text; whether the last attempt
  // found the service unreachable.
  std::function<async::Task<bool>()> ruvoConnectAwait;
  std::function<void(std::string text)> ruvoSendText;
  std::function<bool()> ruvoUnreachable;
  // What the desk lists.
  std::function<std::vector<desk::GoalTask>()> todayAcrossGoals;
  std::function<std::vector<desk::TodoItem>()> todos;
};

}  // namespace plumo::canvas
