// The desk's notifications screen: the notices panel (the service's notices and the app's own
// nudges, each leading to its screen and dismissable for good) and the card of the tutor's
// current multiple-choice prompt, answered from here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "desk/plan/plan_icons.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct NoticeStyle {
  ui::Color tint = 0;
  ui::Color iconColour = 0;
  PlanIcon icon = PlanIcon::lightbulb;
};
NoticeStyle noticeStyle(const std::string& kind, const app::MockPalette& pal);

struct NotificationsOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onOpenExam{};
  std::function<void(int64_t itemId)> onOpenLesson{};
  std::function<void()> onOpenDiagnostic{};
  std::function<void()> onOpenTutor{};
  std::function<void()> onOpenTodos{};
  std::function<void()> onSignIn{};
};
ui::El notificationsOverlay(NotificationsOverlayProps p);

// Runs the overlay's action for a notice's action text; nothing for an unknown action, or for
// "lesson" without an item id.
void runNoticeAction(const NotificationsOverlayProps& p, const std::string& action, std::optional<int64_t> itemId);

}  // namespace plumo::desk
