// How the home shell hosts its windows: one row per window (its frame, content width and corner
// button), the props every panel is handed, and the factory table that builds the panel. A
// panel that answers nothing (its subject is missing) leaves the frame with its corner button.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/plan_records.h"
#include "app/screens/palette.h"
#include "base/async/task.h"
#include "desk/panels/dashboard.h"
#include "desk/tokens/desk_icons.h"
#include "engine/bridge/records.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}
namespace plumo::ui {
class UiRoot;
}

namespace plumo::canvas {

enum class WindowFrame {
  veilWithClose,  // the panel in a veil, a corner button that runs back
  veilOnly,       // the panel draws its own way out
  sidePanel,      // the right half of the screen, the canvas usable on the left
};

struct WindowSpec {
  WindowFrame frame = WindowFrame::veilWithClose;
  double contentWidth = 640;  // NaN: the whole width
  desk::DeskIcon cornerIcon = desk::DeskIcon::close;
  std::string cornerLabel = "Close";
  bool cornerLeft = false;
  bool strong = false;  // the veil at 74 % instead of 42 %
};

// The row of a window; every name the shell can show has one (unknown names get the default row).
const WindowSpec& windowSpec(const std::string& window);

// What every panel is handed. Callbacks a window does not offer stay empty.
struct PanelProps {
  std::string window{};
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> close;  // _back, or the window's own exit (the diagnostic's goes to the desk)
  // Sign in, then run the follow-up (the panel's reload).
  std::function<void(std::function<void()> followUp)> signIn;
  std::function<void(const std::string& window)> open;
  std::function<void(const std::string& window)> goTo;
  // Subjects.
  int64_t goalId = 0;                 // the primary goal's id, 0 without one
  std::optional<app::DremaGoal> goal{};  // the analytics goal, or the primary goal
  std::optional<std::string> reviseFocus{};
  std::optional<desk::WarmUp> warmUp{};
  std::string deviceLabel{};
  bool approving = false;
  // Window actions.
  std::function<void(const std::string& kind, int64_t topicId)> openBlock;
  std::function<void()> buildPlan, wholePlan, somethingCameUp, lastWeek;
  std::function<void(std::string stuck, std::string didnt, int effort)> closeDay;
  std::function<void(std::optional<std::string> focus)> openRevise;
  std::function<void(const app::DremaGoal&)> openGoalAnalytics, openGoal, takeGoalCheck;
  std::function<void(const desk::GoalTask&)> openGoalTask;
  std::function<void(const bridge::NotebookMetaDto&)> openNotebook;
  std::function<void()> createNotebook;
  std::function<void(int64_t topicId)> openLesson;
  std::function<void(int64_t courseId, int64_t itemId)> openTopic;
  std::function<void(std::string topic)> askRuvoToExplain;
  std::function<void(std::string subject)> practiseSubject;
  std::function<void(std::string name, std::string stage, std::string goal)> finishOnboarding;
  // The camera page for a tutor panel's "Show Ruvo the page" (none: no camera control).
  std::function<async::Task<std::optional<std::vector<uint8_t>>>(ui::UiRoot&)> takePhoto;
};

using PanelFactory = std::function<ui::El(const PanelProps&)>;
using PanelFactories = std::map<std::string, PanelFactory>;

// Every desk window's panel; the shell opens no window missing from its table.
std::shared_ptr<const PanelFactories> defaultPanelFactories();

// The corner button's distance from its side and from the top, for a screen `available` wide
// and a centred column `contentWidth` wide (NaN or infinite: the whole width).
struct CornerPlacement {
  double side = 16, top = 16;
};
CornerPlacement cornerPlacement(double available, double contentWidth, bool left, bool desktop = true);

// The window in its frame, as a child of the shell's full-screen stack: `panel` (none: the frame
// alone, with its corner button), the corner button running `onCorner`.
ui::El framedWindow(const std::string& window, const app::MockPalette& palette, ui::Size screen, ui::El panel,
                    std::function<void()> onCorner);

}  // namespace plumo::canvas
