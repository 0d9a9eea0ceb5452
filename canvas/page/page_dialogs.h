// The canvas page's confirmation dialogs: deleting a page and removing a stored board session.
// Each answers yes, no, or nothing when it is dismissed; only a yes goes on to delete.
#pragma once

#include <optional>
#include <string>

#include "base/async/task.h"
#include "ui/element.h"
#include "ui/overlay.h"

namespace plumo::canvas {

inline constexpr uint32_t kDestructiveColor = 0xFFB81414;

struct Confirmation {
  std::string title;
  std::string message;
  std::string action;  // the destructive button; the other is "Cancel"
};

Confirmation deletePageConfirmation(int pageIndex);
// The session's title in double quotation marks, or "this session" when it has none.
Confirmation deleteSessionConfirmation(const std::string& sessionTitle);

async::Task<std::optional<bool>> askToConfirm(ui::Overlays& overlays, Confirmation c);

// A flat button of the canvas dialogs; `fill` set: white text on that colour.
ui::El dialogButton(const std::string& label, std::function<void()> onTap, std::optional<uint32_t> fill = {});

}  // namespace plumo::canvas
