// The canvas chrome on the element layer: the selection bar, the title strip with its save
// indicator, the side rails (pages, links, sessions taught, experiments), the toolkit (pill and ribbon) and the slide-away
// dock that holds it. Each is built anew from its inputs on every rebuild of the canvas; the
// little state they keep (open rail, expanded toolkit, dock reveal) lives in their own states.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/model/stroke_model.h"
#include "app/model/sync_status.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::canvas {

// Glyphs drawn with Cairo. The PlumoIcons code points name the selection bar's three.
enum class ChromeIcon : uint32_t {
  pencil, pen, marker, eraser, lasso, pan, undo, redo, chevronUp, chevronDown, spark, page, link, plus,
  duplicate, scan, touch, zoom, desk, settings, book, expand, check, cloud, warning, dragHandle, nextLine, chat,
  move, replay, arrowDown, presenter, exitFullScreen, play,
  copy = 0xF10C, remove = 0xF10B, close = 0xF10D,
};
void paintChromeIcon(cairo_t* cr, ChromeIcon icon, double size, ui::Color color);
ui::El chromeIcon(ChromeIcon icon, double size, ui::Color color);
ChromeIcon iconForTool(app::BrushTool tool);

inline constexpr uint32_t kSwatchColors[8] = {0xFF0D0D0D, 0xFFD91919, 0xFF1A5AE5, 0xFF1AB840,
                                              0xFFFFDD00, 0xFFFF8008, 0xFF9E1FD9, 0xFF26B2CC};
// What a reader calls each swatch, in the same order.
inline constexpr const char* kSwatchNames[8] = {"Black", "Red", "Blue", "Green", "Yellow", "Orange", "Purple", "Cyan"};
// The swatch's name, or "Custom colour" for one outside the eight.
std::string swatchName(uint32_t color);

struct SelectionBarInputs {
  int selectedCount = 0;
  std::function<void()> onCopy{}, onDelete{}, onClear{};
};
ui::El selectionBar(SelectionBarInputs in);

struct TitleStripInputs {
  std::optional<std::string> notebookName{};  // none: no notebook open, the strip is empty
  app::SyncStatus status = app::SyncStatus::localOnly;
  bool saving = false;
  int unsavedStrokes = 0;
  std::function<void(ui::Rect anchor)> onOpenMenu{};  // empty: the menu is not available yet
  ui::El trailing{};  // at the strip's end (the authoring indicator); none takes no space
};
ui::El canvasTitleStrip(TitleStripInputs in);

// One stored whiteboard session of the page, as the "Taught" panel lists it.
struct TaughtSession {
  std::string title{};
  int hour = 0, minute = 0;  // local start time
  double lengthSeconds = 0;
  bool lecture = false;
  bool canContinue = false;
  std::string startedAtIso{};  // names the session to the delete, whose list may change meanwhile
};

struct SideRailInputs {
  int pageCount = 1;
  int currentPage = 0;
  std::function<void(int)> onScrollToPage{}, onDuplicatePage{}, onDeletePage{};
  std::function<void()> onAddPage{};
  std::function<void(int from, int to)> onReorderPage{};
  std::vector<app::PageFlag> flags{};
  std::function<void()> onAddFlag{};
  std::function<void(int)> onOpenFlag{}, onRemoveFlag{};
  std::vector<std::string> scriptTitles{};  // scripts with a rectangle; the "Try" tab shows them
  std::function<void(int)> onOpenScript{};
  // The page's sessions in stored order (the panel lists the latest first); callbacks take that order's index.
  std::vector<TaughtSession> sessions{};
  std::function<void(int)> onOpenSession{}, onContinueSession{}, onDeleteSession{};
};
ui::El canvasSideRails(SideRailInputs in);
// "Experiment" for a blank title.
std::string experimentTitle(const std::string& title);

struct ToolkitInputs {
  app::BrushConfig brush;
  bool canUndo = false, canRedo = false, ruvoConnected = false, touchDrawing = false, zoomOpen = false;
  double screenWidth = 0;
  std::function<void(app::BrushConfig)> onBrushChanged{};
  std::function<void()> onUndo{}, onRedo{}, onToggleTouch{}, onTutor{}, onScan{};
  // Absent: the button is shown disabled.
  std::function<void()> onDesk{}, onPreferences{}, onToggleZoom{};
  std::function<void()> onCycleTool{};  // double tap on the pill's tool button
};
ui::El canvasToolkit(ToolkitInputs in);

struct SlideAwayDockInputs {
  ui::El child{};
  bool small = false;
};
ui::El slideAwayDock(SlideAwayDockInputs in);

}  // namespace plumo::canvas
