/*
 * Binds the home shell's hooks to the state hub. Each hook holds a plain pointer to the hub and
 * forwards its call; loaders that are tasks are detached, so the shell does not wait for them,
 * while getters return the hub's current values.
 */
#include "velmara/desk_hookup.h"

#include <utility>

#include "app/state/state_tasks.h"

namespace plumo::app {

canvas::DeskHooks deskHooksFor(AppState& state) {
  AppState* s = &state;
  canvas::DeskHooks h;
  h.loadGoals = [s](bool force) { detach(s->loadGoals(force)); };
  h.loadTodos = [s](bool) { s->loadTodos(); };  // local: nothing to reload from a service
  h.loadNotifications = [s](bool force) { detach(s->loadNotifications(force)); };
  h.loadStudyDashboard = [s](bool force) { detach(s->loadStudyDashboard(force)); };
  h.loadGoalDashboards = [s](bool force) { detach(s->loadGoalDashboards(force)); };
  h.markNotificationsSeen = [s] { s->markNotificationsSeen(); };
  h.setPrimaryGoal = [s](int64_t goalId) { return s->setPrimaryGoal(goalId); };
  h.setLessonTarget = [s](int64_t topicId) { s->setLessonTarget(topicId); };
  h.setEncyclopediaLessonTarget = [s](int64_t courseId, int64_t itemId) {
    s->setEncyclopediaLessonTarget(courseId, itemId);
  };
  // The onboarding saves the goal into the profile first; the hub resolves the course from it.
  h.hasCourseForGoal = [s](std::string) { return s->hasCourseForGoal(); };
  h.closeDay = [s](int64_t goalId, std::string stuck, std::string didnt, int effort) {
    // The hub takes effort first and the two texts in the opposite order. Both are strings, so a
    // swap would still compile.
    detach(s->closeDay(goalId, effort, std::move(didnt), std::move(stuck)));
  };
  h.reloadCoachQuestions = [s](std::string subject) { detach(s->reloadCoachQuestions(std::move(subject))); };
  h.ruvoConnectAwait = [s] { return s->ruvoConnectAwait(); };
  h.ruvoSendText = [s](std::string text) { s->ruvoSendText(text); };
  h.ruvoUnreachable = [s] { return s->ruvoUnreachable; };
  h.todayAcrossGoals = [s] { return s->todayAcrossGoals(); };
  // Returns a copy, so later changes in the hub do not reach a list already handed out.
  h.todos = [s] { return s->todos; };
  return h;
}

}  // namespace plumo::app
