// AppStateDesk: the desk's goals (with the placeholder clean-up), the course the primary goal
// resolves to, the study dashboard and the per-goal dashboards, the notifications with their seen
// and dismissed ids, journal events and closing a day; and the loader frame every desk loader
// runs in. Each loader's guard is its own: unforced it fetches at most once and keeps a failure
// on screen; forced it fetches again unless a load is running.
#include <algorithm>
#include <cctype>

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/desk_loader.h"
#include "app/state/state_tasks.h"

namespace plumo::app {
namespace {

// Keeps the student's goals in step with the learning service and derives the course, dashboards
// and notifications from them. Loaders that use the frame test their own flags, then pass
// runLoader a work coroutine; whatever it throws becomes the on-screen error and a log line. Goals
// come first: a reload runs syncPrimaryGoal, which forgets resolvedCourseId when the primary
// goal's text changes, and resolveCourseId then works it out anew for the study dashboard and
// notifications. The per-goal dashboards handle their own errors, since one goal may fail while
// others load. Goal edits send the change and then reload the list.
const char* const kPlaceholderGoals[] = {"General notes", "Daily study help"};

// A signed-in student whose token exchange found no network reads as offline, not as signed out.
std::string authNeed(const AppState& state, std::string signedOut) {
  // A guest gets the signedOut text even when the service can't be reached.
  if (!state.isGuest() && state.dremaUnreachable()) return "no connection to the learning service";
  return signedOut;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values other than EOF, which bytes above
  // 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Ignores surrounding blanks but not letter case: " General notes " is a placeholder, "general
// notes" is a real goal.
bool isPlaceholder(const std::string& goal) {
  std::string t = trimmed(goal);
  return std::any_of(std::begin(kPlaceholderGoals), std::end(kPlaceholderGoals), [&](const char* p) { return t == p; });
}

// The first course whose non-empty exam type equals the goal, letter case and blanks aside.
std::optional<int64_t> courseMatching(const std::vector<DremaCourse>& courses, const std::string& goal) {
  std::string wanted = upper(trimmed(goal));
  // A blank goal matches no course, rather than falling through to the comparison.
  if (wanted.empty()) return std::nullopt;
  for (const auto& c : courses) {
    if (!c.examType.empty() && upper(c.examType) == wanted) return c.id;
  }
  return std::nullopt;
}

}  // namespace

// ---- the loader frame ----

std::string deskErrorText(const std::exception_ptr& failure) {
  // Rethrowing is the way to get at the type inside an exception_ptr; the pointer must not be
  // null. DremaException is caught first so that its error() text is what the student sees, while
  // deskFailureLine logs what() instead.
  try {
    std::rethrow_exception(failure);
  } catch (const DremaException& e) {
    return e.error();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string deskFailureLine(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Splits a failure in two: the readable text goes to error, if there is one, and the detail goes
// to the log after the prefix in line. An empty prefix prints nothing.
void noteDeskFailure(const std::exception_ptr& failure, const std::string& line, std::optional<std::string>* error) {
  if (error != nullptr) *error = deskErrorText(failure);
  if (!line.empty()) printLine(line + deskFailureLine(failure));
}

// Listeners are told twice: once with loading set and the old error cleared, once with the
// outcome. Both frame and work are references, so the caller must keep them alive until this
// finishes; the loaders hold them as locals of their own coroutine. When work returns normally the
// error is left alone, so work may set one itself, as loadNotifications does.
async::Task<void> runLoader(AppState& state, const LoaderFrame& frame, const std::function<async::Task<void>()>& work) {
  frame.loading = true;
  if (frame.error != nullptr) frame.error->reset();
  state.notifyListeners();
  std::exception_ptr failure;
  try {
    co_await work();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) noteDeskFailure(failure, frame.logPrefix, frame.error);
  frame.loading = false;
  state.notifyListeners();
}

void storeQuietly(const std::string& what, const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& e) {
    // The value stays in the state; the next change writes it again.
    Log::w("Prefs", "could not store " + what, e.what());
  }
}

// ---- goals ----

async::Task<void> AppState::loadGoals(bool force) {
  // An earlier error blocks an unforced load just as loaded goals do, so repeated calls from the
  // screen don't keep hitting a failing service.
  if (goalsLoading || (!force && (goalsLoaded || goalsError))) co_return;
  LoaderFrame frame(goalsLoading, &goalsError, "[Drema] goals load failed: ");
  std::function<async::Task<void>()> work = [this, force]() -> async::Task<void> {
    if (!co_await guard(ensureDremaAuth(force)))
      throw DeskFailure(authNeed(*this, isGuest() ? "sign in to manage goals" : "couldn't reach your account"));
    auto reply = co_await guard(drema().getGoals());
    // Set as soon as the list has arrived: a failure in the follow-up calls below doesn't make the
    // goals count as not loaded.
    goalsLoaded = true;
    std::vector<DremaGoal> kept, placeholders;
    // A reply of "General notes" and "Physics" leaves Physics in goals, and the other is deleted
    // on the service. The visible list is replaced before the deletions, so it doesn't depend on
    // them.
    for (auto& g : reply) (isPlaceholder(g.goal) ? placeholders : kept).push_back(std::move(g));
    goals = std::move(kept);
    for (const auto& p : placeholders) {
      try {
        co_await guard(drema().deleteGoal(p.id));
      } catch (const async::TaskCancelled&) {
        throw;
      } catch (...) {
        // Still hidden; the next load tries again.
      }
    }
    std::string profile = trimmed(profileGoal.value_or(""));
    // An account without real goals is given the one named in the profile, unless that is blank or
    // a placeholder itself.
    if (goals.empty() && !profile.empty() && !isPlaceholder(profile)) {
      DremaGoal added = co_await guard(drema().addGoal(profile));
      goals.push_back(std::move(added));
    }
    // The dashboards belong to the previous list; clearing the flag lets the next unforced
    // loadGoalDashboards fetch again.
    goalDashboardsLoaded = false;
    syncPrimaryGoal();
  };
  co_await runLoader(*this, frame, work);
}

// Copies the primary goal's text to profileGoal and drops the cached course, which was found for
// the old text. With no primary goal, a blank one or the same text, both stay as they are.
void AppState::syncPrimaryGoal() {
  auto primary = primaryGoal();
  if (!primary || trimmed(primary->goal).empty() || primary->goal == profileGoal) return;
  profileGoal = primary->goal;
  resolvedCourseId.reset();
}

async::Task<void> AppState::setPrimaryGoal(int64_t goalId) {
  try {
    DremaGoalChanges primary;
    primary.isPrimary = true;
    co_await guard(drema().updateGoal(goalId, primary));
    auto before = profileGoal;
    co_await loadGoals(true);
    // loadGoals keeps its failures in goalsError instead of throwing, so a failed reload shows up
    // here as an unchanged goal and nothing is discarded.
    if (profileGoal != before) {
      // The result and the error are both cleared because either one would stop an unforced load;
      // the screens then fetch for the new goal.
      studyDashboard.reset();
      studyDashboardError.reset();
      notificationsLoaded = false;
      notificationsError.reset();
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] set primary goal failed: ") + e.what());
  }
}

// One entry in goals is enough to end notes mode. Otherwise the profile goal decides: blank or a
// placeholder means notes.
bool AppState::isNotesMode() const {
  if (!goals.empty()) return false;
  std::string goal = trimmed(profileGoal.value_or(""));
  return goal.empty() || isPlaceholder(goal);
}

// Tries the cheapest source first: the cached id, the primary goal's own course, then the course
// list. An empty result is not cached, so the next call looks again.
async::Task<std::optional<int64_t>> AppState::resolveCourseId() {
  if (resolvedCourseId) co_return resolvedCourseId;
  // A missing course id and an id of 0 or less both mean that the goal has no course attached.
  if (auto primary = primaryGoal(); primary && primary->courseId.value_or(0) > 0) {
    noCourseForGoal = false;
    resolvedCourseId = primary->courseId;
    co_return resolvedCourseId;
  }
  if (isNotesMode()) {
    noCourseForGoal = false;
    co_return std::nullopt;
  }
  try {
    auto courses = co_await guard(drema().listCourses());
    if (courses.empty()) co_return std::nullopt;
    std::string goal = trimmed(profileGoal.value_or(""));
    if (!goal.empty()) {
      auto match = courseMatching(courses, goal);
      // Remembered for noCourseReason, which can then name the goal instead of giving the general
      // text.
      noCourseForGoal = !match;
      if (match) resolvedCourseId = match;
      co_return match;
    }
    noCourseForGoal = false;
    // With goals present but a blank profile goal there is nothing to match, so the first course
    // listed is taken.
    resolvedCourseId = courses.front().id;
    co_return resolvedCourseId;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    // Unreachable is not "no course": the caller's surface says offline.
    if (isTransportFailure(std::current_exception())) throw;
    co_return std::nullopt;
  }
}

std::string AppState::noCourseReason() const {
  std::string goal = trimmed(profileGoal.value_or(""));
  if (noCourseForGoal && !goal.empty()) return "No " + goal + " content available yet.";
  return "no course available";
}

// Turns failures into false as well, including the transport failure that resolveCourseId passes
// on; false therefore doesn't prove that the course is missing.
async::Task<bool> AppState::hasCourseForGoal() {
  try {
    co_return (co_await resolveCourseId()).has_value();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    co_return false;
  }
}

// ---- the study dashboard and the per-goal dashboards ----

async::Task<void> AppState::loadStudyDashboard(bool force) {
  if (studyDashboardLoading || (!force && (studyDashboard || studyDashboardError))) co_return;
  LoaderFrame frame(studyDashboardLoading, &studyDashboardError, "[Drema] dashboard load failed: ");
  std::function<async::Task<void>()> work = [this]() -> async::Task<void> {
    auto course = co_await resolveCourseId();
    // Thrown rather than returned, so that runLoader puts the reason on screen. A dashboard from
    // an earlier load stays in place, since it is replaced only by a successful fetch.
    if (!course) throw DeskFailure(noCourseReason());
    if (!co_await guard(ensureDremaAuth())) throw DeskFailure(authNeed(*this, "sign in for your dashboard"));
    studyDashboard = co_await guard(drema().getStudyDashboard(*course));
  };
  co_await runLoader(*this, frame, work);
}

// Follows the order of goals, and of the tasks within each dashboard; a goal whose dashboard isn't
// loaded adds nothing.
std::vector<GoalTask> AppState::todayAcrossGoals() const {
  std::vector<GoalTask> tasks;
  for (const auto& g : goals) {
    auto it = goalDashboards.find(g.id);
    if (it == goalDashboards.end()) continue;
    for (const auto& t : it->second.today) tasks.push_back({g.id, t.itemId, t.title, t.subject});
  }
  return tasks;
}

async::Task<void> AppState::loadGoalDashboards(bool force) {
  // Only the loaded flag blocks an unforced call here, not an error. A failed sign-in doesn't set
  // that flag, so a first load that stopped there is tried again on the next call.
  if (goalDashboardsLoading || (goalDashboardsLoaded && !force)) co_return;
  goalDashboardsLoading = true;
  goalDashboardsError.reset();
  notifyListeners();
  try {
    // Forced (a retry), a sign-in that failed is tried again at once.
    if (!co_await guard(ensureDremaAuth(force))) {
      goalDashboardsError = authNeed(*this, "sign in for your progress");
    } else {
      // Unforced, so this returns at once if the goals were already fetched and the list is simply
      // empty.
      if (goals.empty()) co_await loadGoals();
      auto courses = co_await guard(drema().listCourses());
      std::map<int64_t, DremaStudyDashboard> dashboards;
      // Loops over a copy because goals can be replaced during the waits below, which would
      // invalidate the iteration.
      for (const auto& g : std::vector<DremaGoal>(goals)) {
        // A course id of 1 or more on the goal wins over matching by exam type. A goal with
        // neither is skipped without an error.
        std::optional<int64_t> course = g.courseId.value_or(0) >= 1 ? g.courseId : courseMatching(courses, g.goal);
        if (!course) continue;
        try {
          // The right side is evaluated first, so a fetch that throws leaves no empty entry for
          // the goal.
          dashboards[g.id] = co_await guard(drema().getStudyDashboard(*course));
        } catch (const async::TaskCancelled&) {
          throw;
        } catch (const std::exception& e) {
          // Unreachable is not "no course": that goal's view says offline.
          if (isTransportFailure(std::current_exception())) goalDashboardsError = deskErrorText(std::current_exception());
          printLine("[Drema] goal " + std::to_string(g.id) + " dashboard failed: " + e.what());
        }
      }
      // Swapped in as a whole: until then listeners see the previous dashboards, and goals that
      // failed this time have no entry afterwards.
      goalDashboards = std::move(dashboards);
      goalDashboardsLoaded = true;
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // Loaded all the same: the panels do not ask again until forced.
    goalDashboardsLoaded = true;
    goalDashboardsError = deskErrorText(std::current_exception());
    printLine(std::string("[Drema] goal dashboards failed: ") + e.what());
  }
  goalDashboardsLoading = false;
  notifyListeners();
}

// ---- goal changes ----

async::Task<bool> AppState::addGoal(std::string goal, std::optional<std::string> examDate) {
  addGoalError.reset();
  // Forced, so a sign-in that failed earlier is tried again for this request. The outcome goes to
  // addGoalError, apart from the list's own goalsError.
  if (!co_await guard(ensureDremaAuth(true))) {
    addGoalError = isGuest() ? std::string("Sign in with Google to save goals.")
                             : std::string("Couldn't reach your account — check your connection and try again.");
    notifyListeners();
    co_return false;
  }
  std::exception_ptr failure;
  try {
    DremaGoal created = co_await guard(drema().addGoal(goal, examDate));
    auto next = goals;
    next.push_back(std::move(created));
    goals = std::move(next);
    goalDashboardsLoaded = false;
    // The new goal may be the primary one, in which case the profile goal and the cached course
    // must follow it.
    syncPrimaryGoal();
    notifyListeners();
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  noteDeskFailure(failure, "[Drema] add goal failed: ", &addGoalError);
  notifyListeners();
  co_return false;
}

namespace {
// Sends a goal change, then reloads the goals; a failure is only printed.
async::Task<void> changeGoal(AppState& state, const char* line, const std::function<async::Task<void>()>& send) {
  try {
    co_await send();
    // The service's list is taken as the result, rather than editing goals locally. A failure in
    // this reload ends up in goalsError, so the line printed below concerns the change itself.
    co_await state.loadGoals(true);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string(line) + e.what());
  }
}
}  // namespace

async::Task<void> AppState::removeGoal(int64_t goalId) {
  const char* line = "[Drema] remove goal failed: ";
  // A named local on purpose: a lambda coroutine reads its captures from the closure, and
  // changeGoal takes it by reference, so it must outlive the wait.
  std::function<async::Task<void>()> send = [this, goalId]() -> async::Task<void> {
    co_await guard(drema().deleteGoal(goalId));
  };
  co_await changeGoal(*this, line, send);
}

async::Task<void> AppState::setGoalAvailability(int64_t goalId, std::vector<std::string> blackouts, int64_t weekdayMins,
                                                int64_t weekendMins) {
  DremaGoalChanges changes;
  changes.blackouts = std::move(blackouts);
  changes.weekdayMins = weekdayMins;
  changes.weekendMins = weekendMins;
  const char* line = "[Drema] set goal availability failed: ";
  std::function<async::Task<void>()> send = [this, goalId, changes]() -> async::Task<void> {
    co_await guard(drema().updateGoal(goalId, changes));
  };
  co_await changeGoal(*this, line, send);
}

async::Task<void> AppState::setGoalDate(int64_t goalId, std::optional<std::string> examDate) {
  DremaGoalChanges changes;
  // A removed date is sent as an empty string, which sets the field; the other goal changes leave
  // it unset.
  changes.examDate = examDate.value_or("");
  const char* line = "[Drema] set goal date failed: ";
  std::function<async::Task<void>()> send = [this, goalId, changes]() -> async::Task<void> {
    co_await guard(drema().updateGoal(goalId, changes));
  };
  co_await changeGoal(*this, line, send);
}

// ---- notifications ----

void AppState::loadNotifState() {
  // Runs once, and must run before the id sets are changed: filling them later would overwrite new
  // ids, and saving before filling would lose the stored ones.
  if (notifStateLoaded_) return;
  notifStateLoaded_ = true;
  if (preferences == nullptr) return;
  auto seen = preferences->getStringList(prefkeys::kNotifSeen).value_or(std::vector<std::string>{});
  auto dismissed = preferences->getStringList(prefkeys::kNotifDismissed).value_or(std::vector<std::string>{});
  seenNotificationIds = {seen.begin(), seen.end()};
  dismissedNotificationIds = {dismissed.begin(), dismissed.end()};
}

std::vector<DremaNotification> AppState::generalNotifications() const {
  auto open = std::count_if(todos.begin(), todos.end(), [](const TodoItem& t) { return !t.done; });
  // One open item reads "1 thing still on your checklist.", three read "3 things". The id is
  // fixed, so once dismissed this reminder is filtered out of later loads too.
  if (open < 1) return {};
  DremaNotification n;
  n.id = "todos";
  n.kind = "nudge";
  n.title = "Today's plan";
  n.body = std::to_string(open) + (open == 1 ? " thing" : " things") + " still on your checklist.";
  n.action = "todos";
  return {n};
}

async::Task<void> AppState::loadNotifications(bool force) {
  if (notificationsLoading || (!force && (notificationsLoaded || notificationsError))) co_return;
  LoaderFrame frame(notificationsLoading, &notificationsError, "[Drema] notifications load failed: ");
  std::function<async::Task<void>()> work = [this]() -> async::Task<void> {
    if (!co_await guard(ensureDremaAuth())) {
      notifications.clear();
      // Set here instead of thrown, because the old list must be emptied as well; runLoader sees a
      // normal return and logs nothing.
      notificationsError = authNeed(*this, "sign in for reminders");
      notificationsLoaded = false;
      co_return;
    }
    loadNotifState();
    loadTodos();
    auto list = generalNotifications();
    if (!isNotesMode()) {
      // A goal without a course isn't an error here: the checklist reminder is still shown.
      if (auto course = co_await resolveCourseId()) {
        auto remote = co_await guard(drema().getNotifications(*course));
        list.insert(list.end(), remote.begin(), remote.end());
      }
    }
    // Runs after both sources are joined, so dismissals cover the local reminder and the service's
    // notifications alike.
    std::erase_if(list, [this](const DremaNotification& n) { return dismissedNotificationIds.count(n.id) > 0; });
    notifications = std::move(list);
    notificationsLoaded = true;
  };
  co_await runLoader(*this, frame, work);
}

void AppState::markNotificationsSeen() {
  loadNotifState();
  bool added = false;
  // The |= doesn't short-circuit, so each id is inserted even after the first new one. If none was
  // new, nothing is stored and no listener is called.
  for (const auto& n : notifications) added |= seenNotificationIds.insert(n.id).second;
  if (!added) return;
  if (preferences != nullptr) {
    std::vector<std::string> ids(seenNotificationIds.begin(), seenNotificationIds.end());
    storeQuietly("the seen notifications", [&] { preferences->setStringList(prefkeys::kNotifSeen, ids); });
  }
  notifyListeners();
}

void AppState::dismissNotification(const std::string& id) {
  loadNotifState();
  // Remembering the id keeps the notification out of later loads; the erase below removes it from
  // the list now on screen.
  dismissedNotificationIds.insert(id);
  if (preferences != nullptr) {
    std::vector<std::string> ids(dismissedNotificationIds.begin(), dismissedNotificationIds.end());
    storeQuietly("the dismissed notifications", [&] { preferences->setStringList(prefkeys::kNotifDismissed, ids); });
  }
  std::erase_if(notifications, [&](const DremaNotification& n) { return n.id == id; });
  notifyListeners();
}

// ---- journal and the day's close ----

void AppState::logJournal(std::string eventType, std::string refType, std::optional<Json> refId) {
  // The values are passed as parameters, not captured: parameters are moved into the coroutine's
  // own frame, while the lambda object is gone at the end of this statement. Without a sign-in the
  // event is dropped.
  detach([](AppState* self, std::string type, std::string ref, std::optional<Json> id) -> async::Task<void> {
    try {
      if (!co_await self->guard(self->ensureDremaAuth())) co_return;
      co_await self->guard(self->drema().logEvent(std::move(type), std::move(id), std::move(ref)));
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
      // Journal events are best effort.
    }
  }(this, std::move(eventType), std::move(refType), std::move(refId)));
}

// Reports nothing back: a failure is only printed, and neither the goals nor the dashboards are
// reloaded here.
async::Task<void> AppState::closeDay(int64_t goalId, int64_t effort, std::string slipped, std::string stuck) {
  try {
    co_await guard(drema().closeDay(goalId, effort, std::move(slipped), std::move(stuck)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] close day failed: ") + e.what());
  }
}

}  // namespace plumo::app
