// The home shell's logic without its screen: the window stack, the app mode, the subjects some
// windows need (the analytics goal, the warm-up, the revise focus) and the actions that move the
// student between windows. Every change of the stack goes through `update`, so the shell
// rebuilds once per change; every action that waits stops there when the shell has gone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/app_mode.h"
#include "app/platform/window_size.h"
#include "app/drema/plan_records.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "desk/panels/dashboard.h"
#include "engine/bridge/records.h"
#include "velmara/shell/desk_hooks.h"
#include "velmara/shell/window_stack.h"

namespace plumo::app {
class AppState;
}

namespace plumo::canvas {

enum class OnboardingDestination { desk, placementCheck };

class HomeShellController {
 public:
  HomeShellController(app::AppState* state, DeskHooks hooks, bool showOnboarding);
  HomeShellController(const HomeShellController&) = delete;
  HomeShellController& operator=(const HomeShellController&) = delete;

  // Runs a change of the shell's own values and rebuilds (the shell passes setState); unset: runs it.
  std::function<void(const std::function<void()>&)> update;
  // Stores the mode; unset: the preferences ("app_mode").
  std::function<void(app::AppMode)> saveMode;
  // Shows a short message for `duration`; unset: nothing is shown.
  std::function<void(std::string text, async::Millis duration)> showSnackBar;
  // Whether a window has a panel to show; unset: every window has one.
  std::function<bool(const std::string& window)> canShow;

  const WindowStack& stack() const { return stack_; }
  std::string window() const { return stack_.current(); }
  // A window without a panel is not pushed; "tutor" is chat mode's conversations page.
  void open(const std::string& window);
  void goTo(const std::string& window);
  void back();
  void closeAll();

  // An absent mode counts as app.
  app::AppMode mode() const { return mode_.value_or(app::AppMode::app); }
  bool modeKnown() const { return mode_.has_value(); }
  // The stored mode once read (none: the default for the screen); a stored chat on [desk] empties it.
  void applyStoredMode(std::optional<app::AppMode> stored, app::LogicalSize screen);
  void setMode(app::AppMode mode);

  // A guest by the name onboarding was given (none: empty, so the desk welcomes), anyone else by
  // the display name.
  std::string greetingName() const;
  // The first goal flagged primary, else the first, else none.
  std::optional<app::DremaGoal> primaryGoal() const;
  const std::optional<app::DremaGoal>& analyticsGoal() const { return analyticsGoal_; }
  const std::optional<desk::WarmUp>& warmUp() const { return warmUp_; }
  const std::optional<std::string>& reviseFocus() const { return reviseFocus_; }
  // The window's subject is there (or it needs none).
  bool hasSubject(const std::string& window) const;

  async::Task<void> signIn(std::function<void()> followUp = {});
  async::Task<void> openNotebook(bridge::NotebookMetaDto notebook);
  // `sheet` shows the create sheet and answers whether a notebook was made.
  async::Task<void> createNotebook(std::function<async::Task<bool>()> sheet);
  async::Task<void> openGoal(app::DremaGoal goal);
  async::Task<void> takeGoalCheck(app::DremaGoal goal);
  async::Task<void> openGoalTask(desk::GoalTask task);
  void openGoalAnalytics(app::DremaGoal goal);
  void openWarmUp(desk::WarmUp warmUp);
  void openRevise(std::optional<std::string> focus);
  void openLesson(int64_t topicId);
  void openCatalogTopic(int64_t courseId, int64_t itemId);
  // Today's plan block: practice and mock open the coach; another kind with a topic its lesson.
  void openPlanBlock(const std::string& kind, int64_t topicId);
  async::Task<void> askRuvoToExplain(std::string topic);
  async::Task<void> finishOnboarding(std::string name, std::string stage, std::string goal);
  async::Task<void> openBlankPage();
  void openAlerts();
  // Starts the desk's loaders (each returns at once when its data is held).
  void refreshDesk();
  std::vector<desk::DeskNotebook> deskNotebooks();

  // Ends every wait: nothing runs after one any more.
  void dispose() { life_.revoke(); }

 private:
  void change(const std::function<void()>& fn);
  // False for a window that is not pushed (the tutor's route is taken here instead).
  bool pushable(const std::string& window);
  async::Task<void> makePrimary(int64_t goalId);
  async::Task<void> openGoalThen(app::DremaGoal goal, std::string window);

  app::AppState* state_;
  DeskHooks hooks_;
  WindowStack stack_;
  std::optional<app::AppMode> mode_;
  std::optional<app::DremaGoal> analyticsGoal_;
  std::optional<desk::WarmUp> warmUp_;
  std::optional<std::string> reviseFocus_;
  async::Liveness life_;
};

}  // namespace plumo::canvas
