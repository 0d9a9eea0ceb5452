// Tool switching from the keyboard and the stylus: the letter keys, Tab's cycle, the flash that
// names the new tool, and the rule shared by every shortcut.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/model/stroke_model.h"

namespace plumo::canvas {

// P pen, B pencil, E eraser, H highlighter, L select (lasso), V pan; either case.
std::optional<app::BrushTool> toolForKey(uint32_t keyval);
// pen → eraser → pan → pen; any other tool gives pen.
app::BrushTool nextTool(app::BrushTool tool);
// "Pencil", "Pen", "Marker", "Eraser", "Lasso", "Pan".
std::string toolFlashName(app::BrushTool tool);

struct ToolShortcutHost {
  std::function<app::BrushConfig()> brush;
  std::function<void(app::BrushConfig)> setBrush;
  std::function<void()> clearSelection;
  std::function<void(std::string)> flash;
};

// Nothing when the tool is already chosen; otherwise switch, drop the selection unless the new
// tool is the lasso, and flash the tool's name.
void setToolByShortcut(const ToolShortcutHost& host, app::BrushTool tool);

}  // namespace plumo::canvas
