/*
 * Decides which window the student sees and what must happen before it appears. Requests pass a
 * check for a panel, then alter the stack inside a change that lets the shell rebuild. Actions
 * that wait do so through one liveness guard, so disposing of the controller stops what would
 * follow. Window subjects are stored in the same change that opens their window, and hooks are
 * optional, each tested before its call.
 */
#include "velmara/shell/shell_controller.h"

#include <chrono>
#include <cmath>

#include "app/drema/drema_json.h"
#include "app/log/log.h"
#include "app/notebook/notebook_actions.h"
#include "app/notebook/notebook_covers.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"

namespace plumo::canvas {

HomeShellController::HomeShellController(app::AppState* state, DeskHooks hooks, bool showOnboarding)
    : state_(state), hooks_(std::move(hooks)), stack_({showOnboarding ? "onboarding" : "desk"}) {}

// Callers pass closures that capture their locals by reference, so `update` must run the function
// before it returns and must not queue it.
void HomeShellController::change(const std::function<void()>& fn) {
  if (update) {
    update(fn);
  } else {
    fn();
  }
}

// For "tutor" the answer is false although the request is carried out here, by a mode switch or by
// closing the windows. False therefore means "do not push", not "failed".
bool HomeShellController::pushable(const std::string& window) {
  if (window == "tutor") {
    // The tutor lives on the conversations page; switching to chat closes the desk's windows.
    if (mode() == app::AppMode::chat) {
      closeAll();
    } else {
      setMode(app::AppMode::chat);
    }
    return false;
  }
  // The desk passes without asking canShow, and without canShow every other window passes too.
  if (window == "desk" || !canShow || canShow(window)) return true;
  app::Log::w("Shell", "no panel for the window", window);
  return false;
}

void HomeShellController::open(const std::string& window) {
  if (pushable(window)) change([&] { stack_.open(window); });
}
void HomeShellController::goTo(const std::string& window) {
  if (pushable(window)) change([&] { stack_.goTo(window); });
}
void HomeShellController::back() {
  change([&] { stack_.back(); });
}
void HomeShellController::closeAll() {
  change([&] { stack_.closeAll(); });
}

void HomeShellController::applyStoredMode(std::optional<app::AppMode> stored, app::LogicalSize screen) {
  // The first known mode wins: if the student switched to chat while the stored mode was being
  // read, the late answer is dropped.
  if (mode_) return;
  app::AppMode m = stored.value_or(app::defaultModeFor(screen));
  change([&] {
    mode_ = m;
    // Chat mode starts on the bare conversations page, unless onboarding is due.
    if (m == app::AppMode::chat && stack_.windows() == std::vector<std::string>{"desk"}) stack_.closeAll();
  });
  if (state_) (void)state_->setInChatMode(m == app::AppMode::chat);
}

void HomeShellController::setMode(app::AppMode m) {
  // Leaving early keeps a repeated choice from closing windows or storing the mode again.
  if (m == mode()) return;
  change([&] {
    mode_ = m;
    if (m == app::AppMode::chat) {
      // Chat clears the stack. On the way back the desk is opened only if the stack is empty, so a
      // window opened during chat stays on top.
      stack_.closeAll();
    } else if (stack_.empty()) {
      stack_.open("desk");
    }
  });
  if (saveMode) {
    saveMode(m);
  } else {
    app::saveAppMode(m);
  }
  if (state_) (void)state_->setInChatMode(m == app::AppMode::chat);
}

std::string HomeShellController::greetingName() const {
  if (!state_) return "";
  if (state_->isGuest()) return state_->profileName.value_or("");
  return state_->displayName();
}

std::optional<app::DremaGoal> HomeShellController::primaryGoal() const {
  return state_ ? state_->primaryGoal() : std::nullopt;
}

// The analytics goal is the one stored by openGoalAnalytics; the plan windows follow the current
// primary goal, so their answer can change as goals load.
bool HomeShellController::hasSubject(const std::string& window) const {
  if (window == "goalAnalytics") return analyticsGoal_.has_value();
  if (window == "planProposal" || window == "revise" || window == "weekReview") return primaryGoal().has_value();
  if (window == "pairing") return state_ && state_->pairing;
  return true;
}

// The follow-up runs only after a successful sign-in, and after the loaders were started. They get
// true here, where refreshDesk passes false; notes mode skips the study dashboard.
async::Task<void> HomeShellController::signIn(std::function<void()> followUp) {
  if (!state_) co_return;
  bool ok = co_await life_.guard(state_->signInWithGoogle());
  if (!ok) co_return;
  if (hooks_.loadNotifications) hooks_.loadNotifications(true);
  if (!state_->isNotesMode() && hooks_.loadStudyDashboard) hooks_.loadStudyDashboard(true);
  if (followUp) followUp();
}

async::Task<void> HomeShellController::openNotebook(bridge::NotebookMetaDto notebook) {
  if (!state_) co_return;
  // The switch may end after the shell has gone: then it says nothing.
  app::SnackBarSink snack = life_.bind([this](const app::SnackBar& s) {
    if (showSnackBar) showSnackBar(s.text, std::chrono::duration_cast<async::Millis>(s.duration));
  });
  // A failed open leaves the desk up, over the notebook still open, with the reason.
  if (co_await life_.guard(app::openNotebookFromMenu(*state_, std::move(notebook), std::move(snack)))) closeAll();
}

// A sheet closed without making a notebook leaves the windows as they were.
async::Task<void> HomeShellController::createNotebook(std::function<async::Task<bool>()> sheet) {
  if (!sheet) co_return;
  bool created = co_await life_.guard(sheet());
  if (created) closeAll();
}

async::Task<void> HomeShellController::makePrimary(int64_t goalId) {
  if (!hooks_.setPrimaryGoal) co_return;
  try {
    co_await life_.guard(hooks_.setPrimaryGoal(goalId));
  } catch (const async::TaskCancelled&) {
    // Cancellation is passed on, so the waiting caller ends too and opens no window. Other
    // failures are only logged, and the caller goes on to open its window with the old primary
    // goal.
    throw;
  } catch (const std::exception& e) {
    app::Log::w("Shell", "could not set the primary goal", e.what());
  }
}

// The primary goal is changed before the window opens. For goal 7 not yet primary, openGoal waits
// for makePrimary(7) and then opens "syllabus"; a goal already primary opens at once.
async::Task<void> HomeShellController::openGoalThen(app::DremaGoal goal, std::string window) {
  if (!goal.isPrimary) co_await life_.guard(makePrimary(goal.id));
  open(window);
}

async::Task<void> HomeShellController::openGoal(app::DremaGoal goal) { return openGoalThen(std::move(goal), "syllabus"); }

async::Task<void> HomeShellController::takeGoalCheck(app::DremaGoal goal) {
  return openGoalThen(std::move(goal), "diagnostic");
}

async::Task<void> HomeShellController::openGoalTask(desk::GoalTask task) {
  std::optional<app::DremaGoal> primary = primaryGoal();
  // A task carries only its goal's id, so it is compared with the current primary goal. The lesson
  // target is then set before the window opens.
  if (!primary || primary->id != task.goalId) co_await life_.guard(makePrimary(task.goalId));
  if (hooks_.setLessonTarget) hooks_.setLessonTarget(task.itemId);
  open("lesson");
}

void HomeShellController::openGoalAnalytics(app::DremaGoal goal) {
  // Goal and window change together, so no rebuild shows the window with a missing or earlier
  // goal.
  change([&] {
    analyticsGoal_ = std::move(goal);
    stack_.open("goalAnalytics");
  });
}

void HomeShellController::openWarmUp(desk::WarmUp warmUp) {
  change([&] {
    warmUp_ = std::move(warmUp);
    stack_.open("game");
  });
}

void HomeShellController::openRevise(std::optional<std::string> focus) {
  change([&] {
    // An absent focus overwrites the last one, so an old instruction does not reappear.
    reviseFocus_ = std::move(focus);
    stack_.open("revise");
  });
}

void HomeShellController::openLesson(int64_t topicId) {
  if (hooks_.setLessonTarget) hooks_.setLessonTarget(topicId);
  open("lesson");
}

void HomeShellController::openCatalogTopic(int64_t courseId, int64_t itemId) {
  // Catalog topics share the lesson window but set their target through a different hook, by
  // course and item.
  if (hooks_.setEncyclopediaLessonTarget) hooks_.setEncyclopediaLessonTarget(courseId, itemId);
  open("lesson");
}

void HomeShellController::openPlanBlock(const std::string& kind, int64_t topicId) {
  // The kind is tested first: "practice" with topic 12 opens the coach and ignores the 12. Another
  // kind with topic 0 opens nothing.
  if (kind == "practice" || kind == "mock") {
    open("coach");
  } else if (topicId != 0) {
    openLesson(topicId);
  }
}

async::Task<void> HomeShellController::askRuvoToExplain(std::string topic) {
  if (app::trimmed(topic).empty()) co_return;
  // The windows close before the connection is tried, so the student is not kept waiting behind
  // them. Trimming serves only the blank test; the topic is sent as given.
  closeAll();
  bool connected = false;
  if (hooks_.ruvoConnectAwait) connected = co_await life_.guard(hooks_.ruvoConnectAwait());
  if (connected) {
    if (hooks_.ruvoSendText) hooks_.ruvoSendText("Explain this topic on the whiteboard: " + topic);
  } else if (hooks_.ruvoUnreachable && hooks_.ruvoUnreachable() && showSnackBar) {
    showSnackBar("Couldn't reach Ruvo \u2014 check your connection and try again.", async::Millis(4000));
  }
}

async::Task<void> HomeShellController::finishOnboarding(std::string name, std::string stage, std::string goal) {
  OnboardingDestination destination = OnboardingDestination::desk;
  if (state_) {
    // The profile is saved before the onboarded flag is set, so if the save throws, the flag stays
    // unset.
    co_await life_.guard(state_->saveOnboardingProfile(goal, name, stage));
    (state_->preferences ? *state_->preferences : app::Preferences::instance()).setBool("onboarded", true);
    // Only a signed-in student is checked for a course; a guest, or a shell without the hook, goes
    // to the desk.
    if (!state_->isGuest() && hooks_.hasCourseForGoal) {
      if (co_await life_.guard(hooks_.hasCourseForGoal(goal))) destination = OnboardingDestination::placementCheck;
    }
  }
  goTo(destination == OnboardingDestination::placementCheck ? "diagnostic" : "desk");
}

async::Task<void> HomeShellController::openBlankPage() {
  // The windows close only after the blank page is open; without a state they just close.
  if (state_) co_await life_.guard(state_->openBlankPage());
  closeAll();
}

void HomeShellController::openAlerts() {
  if (hooks_.markNotificationsSeen) hooks_.markNotificationsSeen();
  open("alerts");
}

void HomeShellController::refreshDesk() {
  if (hooks_.loadGoals) hooks_.loadGoals(false);
  if (hooks_.loadTodos) hooks_.loadTodos(false);
  if (hooks_.loadNotifications) hooks_.loadNotifications(false);
  // Notes mode ends here, after goals, to-dos and notifications, and leaves out the study loaders.
  // Without a state all loaders are started.
  if (state_ && state_->isNotesMode()) return;
  if (hooks_.loadStudyDashboard) hooks_.loadStudyDashboard(false);
  if (hooks_.loadGoalDashboards) hooks_.loadGoalDashboards(false);
}

std::vector<desk::DeskNotebook> HomeShellController::deskNotebooks() {
  std::vector<desk::DeskNotebook> cards;
  if (!state_) return cards;
  for (const auto& nb : state_->notebooks) {
    // Each card captures its own copy of the notebook record, so it stays valid if the list
    // changes. It also captures this controller, which must outlive the cards. The opening time is
    // rounded down to whole units, 12.9 to 12, before it is worded.
    cards.push_back({.name = nb.name,
                     .subtitle = nb.subject.empty() ? "Notebook" : nb.subject,
                     .lastOpened = app::relativeTime(static_cast<int64_t>(std::floor(nb.lastOpened))),
                     .monogram = app::monogramOf(nb.name),
                     .colour = nb.color,
                     .damage = nb.damage,
                     .onOpen = [this, nb] { (void)openNotebook(nb); }});
  }
  return cards;
}

}  // namespace plumo::canvas
