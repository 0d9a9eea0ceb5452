/*
 * Maps keys to tools, steps through the quick cycle and applies a tool change through the host's
 * callbacks. setToolByShortcut reads the current brush, writes it back with only the tool
 * replaced, then clears the selection and flashes the name.
 */
#include "canvas/tools/tool_shortcuts.h"

namespace plumo::canvas {

std::optional<app::BrushTool> toolForKey(uint32_t keyval) {
  switch (keyval) {
    case 'p': case 'P': return app::BrushTool::pen;
    case 'b': case 'B': return app::BrushTool::pencil;
    case 'e': case 'E': return app::BrushTool::eraser;
    case 'h': case 'H': return app::BrushTool::highlighter;
    case 'l': case 'L': return app::BrushTool::select;
    case 'v': case 'V': return app::BrushTool::pan;
    default: return std::nullopt;
  }
}

app::BrushTool nextTool(app::BrushTool tool) {
  switch (tool) {
    case app::BrushTool::pen: return app::BrushTool::eraser;
    case app::BrushTool::eraser: return app::BrushTool::pan;
    default: return app::BrushTool::pen;
  }
}

std::string toolFlashName(app::BrushTool tool) {
  switch (tool) {
    case app::BrushTool::pencil: return "Pencil";
    case app::BrushTool::pen: return "Pen";
    case app::BrushTool::highlighter: return "Marker";
    case app::BrushTool::eraser: return "Eraser";
    case app::BrushTool::select: return "Lasso";
    case app::BrushTool::pan: return "Pan";
  }
  return "";
}

void setToolByShortcut(const ToolShortcutHost& host, app::BrushTool tool) {
  app::BrushConfig brush = host.brush();
  // Returning here also means no flash and no cleared selection when the tool's own key is pressed
  // again.
  if (brush.tool == tool) return;
  brush.tool = tool;
  host.setBrush(brush);
  // clearSelection and flash may be left unset; brush and setBrush are called unchecked, so the
  // host must supply both.
  if (tool != app::BrushTool::select && host.clearSelection) host.clearSelection();
  if (host.flash) host.flash(toolFlashName(tool));
}

}  // namespace plumo::canvas
