// AppStatePlans: study plans on the learning service: building and refining a custom plan (the
// curriculum is made by the product web API through the engine), previewing and accepting a
// plan, the day's plan and its revisions, pace, mastery, the week review, the public catalogue
// and the encyclopedia. The loaders are single-flight: a call while one runs is dropped; one of
// today or the week review for another goal runs once the running one ends.
#include <limits>
#include <utility>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/desk_loader.h"

namespace plumo::app {
namespace {

// The web API's course ids are unsigned 64-bit; the learning service's are signed.
int64_t signedCourseId(uint64_t id) {
  // An id above 9223372036854775807 is held at that value, since a plain cast would turn it into a
  // negative id. 42 stays 42, and 9223372036854775808 becomes 9223372036854775807.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(id > kMax ? kMax : id);
}

}  // namespace

// Works in stages: find or add the goal, have the curriculum built, tie its course to the goal and
// make that goal primary, then reload. goalId 0, or an id not among the loaded goals, means a new
// goal. False is also the answer when another build is running, and then no error text is set.
async::Task<bool> AppState::buildCustomPlan(std::string title, std::string description,
                                            std::optional<std::string> examDate,
                                            std::optional<std::vector<uint8_t>> fileBytes,
                                            std::optional<std::string> fileType, int64_t goalId) {
  if (planBuilding) co_return false;
  planBuilding = true;
  planBuildError.reset();
  planBuildGoalId.reset();
  notifyListeners();
  if (!co_await guard(ensureDremaAuth())) {
    planBuildError = "Sign in to build a plan.";
    planBuilding = false;
    notifyListeners();
    co_return false;
  }
  std::exception_ptr failure;
  try {
    // A retry after a failure past the goal's creation builds for that goal, not a second one.
    std::optional<DremaGoal> kept;
    for (const auto& g : goals)
      if (goalId != 0 && g.id == goalId) kept = g;
    DremaGoal goal;
    if (kept) {
      goal = *kept;
    } else {
      goal = co_await guard(drema().addGoal(title, examDate));
      auto next = goals;
      next.push_back(goal);
      goals = std::move(next);
      // Listeners hear of the new goal before the curriculum is built, and it stays in the list if
      // that step fails.
      notifyListeners();
    }
    // Set before the curriculum request, so a failure there leaves the id that a retry can pass as
    // goalId.
    planBuildGoalId = goal.id;
    auto built = co_await guard(ruvoBuildCurriculum(title, description, fileType, fileBytes));
    DremaGoalChanges changes;
    changes.courseId = signedCourseId(built.courseId);
    changes.isPrimary = true;
    co_await guard(drema().updateGoal(goal.id, changes));
    // The goal now points at another course, so the old course data is dropped before the reloads.
    forgetCourseData();
    notificationsLoaded = false;
    notificationsError.reset();
    co_await loadGoals(true);
    co_await loadGoalDashboards(true);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    // Kept beyond the handler because it decides both the error text and the returned value. The
    // reloads are inside the try too, so an exception they let out also counts as a failed build.
    failure = std::current_exception();
  }
  if (failure) noteDeskFailure(failure, "[Drema] build custom plan failed: ", &planBuildError);
  planBuilding = false;
  notifyListeners();
  co_return !failure;
}

// refiningGoalId is both the busy flag and the mark of which goal is being refined. It has to be
// cleared on the sign-in exit as well, or the next call would be turned away at the first check.
async::Task<bool> AppState::refineCustomPlan(int64_t goalId, uint64_t courseId, std::string instruction) {
  if (refiningGoalId) co_return false;
  refiningGoalId = goalId;
  planRefineError.reset();
  notifyListeners();
  if (!co_await guard(ensureDremaAuth())) {
    planRefineError = "Sign in to refine a plan.";
    refiningGoalId.reset();
    notifyListeners();
    co_return false;
  }
  std::exception_ptr failure;
  try {
    co_await guard(ruvoRefineCurriculum(courseId, instruction));
    // The curriculum has changed on the service, so the held syllabus and lesson text no longer
    // match it. They are dropped only after success; a failed refinement keeps them.
    forgetCourseData();
    syllabus.reset();
    syllabusError.reset();
    lessonMarkdown.reset();
    co_await loadGoalDashboards(true);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) noteDeskFailure(failure, "[Drema] refine plan failed: ", &planRefineError);
  refiningGoalId.reset();
  notifyListeners();
  co_return !failure;
}

async::Task<std::optional<DremaStudyPlan>> AppState::previewPlan(int64_t goalId, DremaDeclared declared) {
  std::optional<DremaStudyPlan> plan;
  LoaderFrame frame(planBusy, &planError);
  // The closure refers to plan and declared in this coroutine's frame. That holds because
  // runLoader is awaited below, before the frame ends. A failed request leaves plan empty, which
  // the caller sees as nullopt.
  std::function<async::Task<void>()> work = [&, goalId]() -> async::Task<void> {
    plan = co_await guard(drema().previewPlan(goalId, declared));
  };
  co_await runLoader(*this, frame, work);
  co_return plan;
}

// Shares planBusy and planError with previewPlan, so either call shows up in the same busy state
// and error text.
async::Task<bool> AppState::acceptPlan(int64_t goalId, DremaDeclared declared) {
  bool accepted = false;
  LoaderFrame frame(planBusy, &planError);
  std::function<async::Task<void>()> work = [&, goalId]() -> async::Task<void> {
    co_await guard(drema().createPlan(goalId, declared));
    co_await loadToday(goalId);
    // Set last, so an exception from creating the plan leaves the answer false.
    accepted = true;
  };
  co_await runLoader(*this, frame, work);
  co_return accepted;
}

// Loads one goal's plan at a time and remembers one further request. While goal 1 loads, requests
// for 2 and then 3 leave only 3 waiting. A repeat for goal 1 is dropped, even with another budget.
async::Task<void> AppState::loadToday(int64_t goalId, std::optional<int64_t> budgetMins) {
  if (todayLoading) {
    if (todayLoadGoalId != goalId) todayAskedAgain = std::make_pair(goalId, budgetMins);
    co_return;
  }
  todayLoadGoalId = goalId;
  LoaderFrame frame(todayLoading, &todayError);
  std::function<async::Task<void>()> work = [this, goalId, budgetMins]() -> async::Task<void> {
    try {
      today = co_await guard(drema().getToday(goalId, budgetMins));
      todayGoalId = goalId;
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
      // The old plan is removed and the failed goal is still noted as the one shown, so another
      // goal's plan doesn't stand beside this goal's error. Throwing again lets runLoader see the
      // failure.
      today.reset();
      todayGoalId = goalId;
      throw;
    }
  };
  co_await runLoader(*this, frame, work);
  todayLoadGoalId.reset();
  // Taken out before the nested load, so the slot is free for a request that arrives during it.
  auto next = std::exchange(todayAskedAgain, std::nullopt);
  if (next && next->first != goalId) co_await loadToday(next->first, next->second);
}

async::Task<void> AppState::proposeRevision(int64_t goalId, std::string instruction) {
  // Numbered: the answer of a request that a newer one has overtaken is dropped, so the window
  // shows the newest proposal and stays busy until that one is in.
  const uint64_t request = ++revisionRequest_;
  // The old proposal goes at once, so applyRevision has nothing to apply until the new one is in.
  revision.reset();
  revisionBusy = true;
  revisionError.reset();
  notifyListeners();
  try {
    auto proposal = co_await guard(drema().proposeRevision(goalId, instruction));
    // Leaves revisionBusy raised, because the newer request is still running and lowers it itself.
    // If request 4 is answered after 5 has started, 4 ends here.
    if (request != revisionRequest_) co_return;
    revision = std::move(proposal);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    if (request != revisionRequest_) co_return;
    noteDeskFailure(std::current_exception(), "", &revisionError);
  }
  revisionBusy = false;
  notifyListeners();
}

// Applies the proposal on screen, then reloads the day's plan and the pace. Without a proposal it
// returns false and sends nothing.
async::Task<bool> AppState::applyRevision(int64_t goalId) {
  if (!revision) co_return false;
  bool applied = false;
  LoaderFrame frame(revisionBusy, &revisionError);
  std::function<async::Task<void>()> work = [&, goalId]() -> async::Task<void> {
    co_await guard(drema().applyRevision(goalId, revision->id));
    // Dropped only after the service has accepted it; a failed request keeps the proposal, so it
    // can be applied again.
    revision.reset();
    co_await loadToday(goalId);
    co_await loadPace(goalId);
    applied = true;
  };
  co_await runLoader(*this, frame, work);
  co_return applied;
}

// The proposal leaves the screen before the service is told, and a failed request does not bring
// it back. The exchanged copy keeps the id for the request.
async::Task<void> AppState::declineRevision(int64_t goalId) {
  auto declined = std::exchange(revision, std::nullopt);
  notifyListeners();
  if (!declined) co_return;
  try {
    co_await guard(drema().declineRevision(goalId, declined->id));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] decline revision failed: ") + e.what());
  }
}

// Only clears the local state; unlike declineRevision, it tells the service nothing.
void AppState::clearRevision() {
  revision.reset();
  revisionError.reset();
  notifyListeners();
}

async::Task<void> AppState::loadPace(int64_t goalId) {
  if (paceLoading) {
    // Turned away while another goal's pace loads: asked again when that one ends.
    if (paceLoadGoalId != goalId) paceAskedAgain = goalId;
    co_return;
  }
  paceLoadGoalId = goalId;
  LoaderFrame frame(paceLoading, &paceError);
  std::function<async::Task<void>()> work = [this, goalId]() -> async::Task<void> {
    try {
      paceByGoal[goalId] = co_await guard(drema().getPace(goalId));
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
      // Only this goal's entry is removed, so an outdated pace isn't shown after a failure and the
      // other goals keep theirs.
      paceByGoal.erase(goalId);
      throw;
    }
  };
  co_await runLoader(*this, frame, work);
  paceLoadGoalId.reset();
  auto next = std::exchange(paceAskedAgain, std::nullopt);
  // One slot holds the latest other goal: if 2 and then 3 were asked for while 1 loaded, only 3 is
  // loaded now.
  if (next && *next != goalId) co_await loadPace(*next);
}

async::Task<void> AppState::loadMastery(int64_t goalId) {
  if (masteryLoading) co_return;
  // A failure keeps the old map and sets no error text.
  LoaderFrame frame(masteryLoading);
  std::function<async::Task<void>()> work = [this, goalId]() -> async::Task<void> {
    // Filled aside and swapped in whole, so the old map stays readable until the reply is in. If
    // two entries share a topic, the later one stays.
    std::map<int64_t, DremaMastery> byTopic;
    auto reply = co_await guard(drema().getMastery(goalId));
    for (auto& m : reply) byTopic[m.topicId] = std::move(m);
    masteryByTopic = std::move(byTopic);
  };
  co_await runLoader(*this, frame, work);
}

// Follows the same pattern as loadToday: a request for another goal waits in a single slot, and
// one for the same goal is dropped even when it names another week.
async::Task<void> AppState::loadWeekReview(int64_t goalId, std::optional<std::string> weekOf) {
  if (weekReviewLoading) {
    if (weekReviewLoadGoalId != goalId) weekReviewAskedAgain = std::make_pair(goalId, weekOf);
    co_return;
  }
  weekReviewLoadGoalId = goalId;
  LoaderFrame frame(weekReviewLoading, &weekReviewError);
  std::function<async::Task<void>()> work = [this, goalId, weekOf]() -> async::Task<void> {
    try {
      weekReview = co_await guard(drema().getWeekReview(goalId, weekOf.value_or("")));
      weekReviewGoalId = goalId;
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
      // Cleared and tied to the failed goal, so the review of the goal shown before does not pass
      // for this one's.
      weekReview.reset();
      weekReviewGoalId = goalId;
      throw;
    }
  };
  co_await runLoader(*this, frame, work);
  weekReviewLoadGoalId.reset();
  auto next = std::exchange(weekReviewAskedAgain, std::nullopt);
  if (next && next->first != goalId) co_await loadWeekReview(next->first, next->second);
}

async::Task<void> AppState::loadCatalog(bool force) {
  // Unlike loadPapers, an earlier error does not stop an unforced call: as long as the catalogue
  // is empty, each call may try again.
  if (catalogLoading || (!catalog.empty() && !force)) co_return;
  LoaderFrame frame(catalogLoading, &catalogError, "[Drema] catalog load failed: ");
  std::function<async::Task<void>()> work = [this]() -> async::Task<void> {
    catalog = co_await guard(drema().listPublicCourses());
  };
  co_await runLoader(*this, frame, work);
}

// Courses are kept by id, and one already held is fetched again only with force. There is no busy
// flag, so loads of several courses may overlap.
async::Task<void> AppState::loadCatalogCourse(int64_t courseId, bool force) {
  if (!force && catalogCourses.count(courseId) > 0) co_return;
  catalogCourseError.reset();
  notifyListeners();
  try {
    auto detail = co_await guard(drema().getPublicCourse(courseId));
    // Copied after the wait, so courses stored by overlapping calls are in it. A copy taken before
    // the request would overwrite them.
    auto next = catalogCourses;
    next[courseId] = std::move(detail);
    catalogCourses = std::move(next);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    noteDeskFailure(std::current_exception(), "[Drema] catalog course load failed: ", &catalogCourseError);
  }
  notifyListeners();
}

// The previous results stay in place while a search runs and also after it fails; only a newest
// answer replaces them.
async::Task<void> AppState::searchEncyclopedia(std::string query) {
  // Numbered: an answer overtaken by a newer query is dropped (its failure is only logged), so
  // the list holds the newest query's results.
  const uint64_t request = ++encyclopediaRequest_;
  encyclopediaQuery = query;
  encyclopediaSearching = true;
  encyclopediaError.reset();
  notifyListeners();
  try {
    auto results = co_await guard(drema().searchEncyclopedia(query));
    if (request != encyclopediaRequest_) co_return;
    encyclopediaResults = std::move(results);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    bool newest = request == encyclopediaRequest_;
    noteDeskFailure(std::current_exception(), "[Drema] encyclopedia search failed: ", newest ? &encyclopediaError : nullptr);
    // The busy flag stays up for the newer query, which lowers it when it ends.
    if (!newest) co_return;
  }
  encyclopediaSearching = false;
  notifyListeners();
}

}  // namespace plumo::app
