// The notebook view's state, shared by the files that hold its parts (notebook_view.cpp: the
// page column; notebook_ink.cpp: ink input, pointers, tools and the selection;
// notebook_chrome_inputs.cpp: what the chrome is given and lends, and zoom writing).
#pragma once

#include "canvas/page/notebook_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/log/log.h"
#include "app/platform/method_channels.h"
#include "app/screens/window_buttons.h"
#include "canvas/page/notebook_unavailable.h"
#include "canvas/page/page_dialogs.h"
#include "canvas/page/page_flags.h"
#include "canvas/page/page_navigation.h"
#include "canvas/page/page_shadow.h"
#include "canvas/page/view_transform.h"
#include "canvas/gestures/canvas_gestures.h"
#include "canvas/strokes/lasso.h"
#include "canvas/tools/tool_shortcuts.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/widgets/dock_layout.h"
#include "canvas/page/tutor_page_context.h"
#include "canvas/painting/oscal_painter.h"
#include "canvas/experiment/experiment_pane.h"
#include "canvas/zoom/zoom_canvas.h"
#include "canvas/zoom/zoom_window.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::canvas::notebook_view {

using ui::El;

inline constexpr uint32_t kTint = 0x14203048;
inline constexpr uint32_t kKeyPageUp = 0xff55, kKeyPageDown = 0xff56, kKeyUp = 0xff52, kKeyDown = 0xff54;
inline constexpr uint32_t kNoShortcutMods = ui::kCtrl | ui::kMeta;

// Field by field: GCC 12 misreads the designated form as uninitialised.
inline El paperBox() {
  ui::BoxProps p;
  p.decoration.color = kPaperColor;
  return ui::box(std::move(p));
}

// Calls back when the space it is laid out in changes size: the element layer lays out again on
// a resize without rebuilding, and the page geometry has to follow the screen.
struct SizeWatchProps {
  std::function<void()> onResize;
  El child;
};
class SizeWatchNode : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    ui::Size s = ui::Node::layout(c);
    if (last_ && !(*last_ == s)) {
      if (const auto& f = ui::propsOf<SizeWatchProps>(*this).onResize) f();
    }
    last_ = s;
    return s;
  }

 private:
  std::optional<ui::Size> last_;
};
inline El sizeWatch(SizeWatchProps p) { return ui::makeElement<SizeWatchProps, SizeWatchNode>(std::move(p)); }

inline std::string newCaptureKey() {
  static int next = 0;
  return "canvas-capture-" + std::to_string(++next);
}

// A page's painters with the tutor marks they point into.
struct PagePaint {
  app::StrokeList marks;
  std::optional<PageLayers> layers;
};

class NotebookViewState;

class NotebookViewElement : public ui::StatefulOf<NotebookViewState> {
 public:
  explicit NotebookViewElement(NotebookViewProps p) : props(std::move(p)) {}
  NotebookViewProps props;
};

class NotebookViewState : public ui::State {
 public:
  void initState() override;

  void dispose() override;

  El build(ui::BuildContext&) override;

 private:
  const NotebookViewProps& props() const;
  NotebookModel& model() const;

  // ---- the page column ----

  El viewer(bool panTool, ui::Size screen);

  ViewerBounds viewerBounds() const;

  El pageCanvas(int page, bool current);

  // The whiteboard drawing's left gutter on a page: the margin line, or 48 from the edge.
  double pageGutter() const;

  // Geometry for the current view size and whiteboard; a change of the page pitch scales the
  // vertical translation so the same part of the notebook stays in view. The element layer lays
  // out again on a resize before it rebuilds, so input checks this too.
  void syncGeometry();

  // Runs after the frame: the jump to the remembered page of a newly opened notebook, and the
  // hub's note of whether something lies over the canvas.
  void afterBuild();

  std::optional<std::string> openNotebookId() const;

  // ---- ink input ----

  El drawingLayer(bool panTool);

  std::optional<PageHit> hit(ui::Point content) const;

  // ---- raw pointers: the stylus barrel and multi-finger taps ----

  static bool isStylus(const ui::PointerEvent& e);
  int64_t nowMs() const;

  void syncStylusBarrel(const ui::PointerEvent& e);

  void onRawPointerDown(const ui::PointerEvent& e);
  void onRawPointerMove(const ui::PointerEvent& e);
  void onRawPointerUp(const ui::PointerEvent& e, bool cancelled);

  // The flash tells what happened, so it waits for the step to be applied.
  async::Task<void> undoByGesture();
  async::Task<void> redoByGesture();
  async::Task<void> stepThenFlash(const std::function<async::Task<void>()>& step, std::string flash);

  // ---- tools and the lasso's selection ----

  void setToolByShortcut(app::BrushTool tool);

  void setBrush(app::BrushConfig b);

  // A brush chosen in the toolkit: no flash, and the selection goes unless it is the lasso.
  void pickBrush(app::BrushConfig b);

  void clearSelection();

  async::Task<void> commitDrag(MoveSelection move);

  void copySelected();

  void deleteSelected();

  bool handleEscape();

  // Follows the page the authoring service writes on, once per page.
  void followAuthoring();

  async::Task<void> commitStroke(int page, app::CommittedStroke stroke);

  void penMoved();

  void revertSnap();

  // "Scratchpad, page 2 of 3".
  std::string canvasName();

  bool onKey(const ui::KeyEvent& e);

  // ---- the chrome's inputs ----

  bool promptShowing() const;

  TutorSlot tutorSlot(ui::Size screen);

  // The page's caption: the subtitle bar, which shows its line for the page slot only
  // (TutorSlot::captionOnPage).
  static El subtitleSlot(El bar);

  // 24 in from the tutor column's side, `bottom` above the screen's bottom, at most the column wide.
  static void placeInColumn(std::vector<El>& layers, const TutorSlot& slot, double bottom, const std::string& key,
                            El child);

  std::optional<app::ScriptOnPage> openScriptValue() const;

  DockLayout docks(ui::Size screen) const;

  TitleStripInputs titleStripInputs(ui::Size screen);

  SideRailInputs railInputs();

  ToolkitInputs toolkitInputs(ui::Size screen);

  // ---- operations lent to the chrome ----

  void bindControls();

  // ---- zoom writing ----

  void toggleZoomWindow();

  ZoomMapping zoomMapping() const;

  std::optional<El> buildZoomLocator(ui::Size screen);

  ZoomWindow zoomWindowConfig();

  // No snap hint afterwards: the window's points are already in page units.
  async::Task<void> zoomStroke(app::CommittedStroke stroke);

  async::Task<void> zoomTurnPage();

  void revealZoomSlice();

  std::optional<std::vector<uint8_t>> captureCanvas(const app::PageContextInputs& in);

  async::Task<void> confirmDeletePage(int page);

  async::Task<void> confirmDeleteSession(nlohmann::json session);

  void openFlag(int index);

  async::Task<void> addFlag();

  std::unique_ptr<ui::ImageSurface> capturePageImage();

  // Declared before the navigator, which listens to it.
  ViewTransform transform_;
  std::unique_ptr<CanvasPageState> page_;
  std::unique_ptr<TransientHints> hints_;
  std::unique_ptr<PageNavigator> nav_;
  int transformListener_ = 0;
  std::function<void()> unlisten_;
  std::string captureKey_ = newCaptureKey();
  double lastPitch_ = 0;
  double builtInset_ = 0;
  ui::Size builtFor_{};
  double pinchStartZoom_ = 1;
  bool lassoDrag_ = false;  // this drag draws the lasso or moves the selection
  std::unique_ptr<LassoSelection> lasso_;
  MultiFingerTap multiTap_;
  StylusBarrel barrel_;
  std::optional<int> followedPage_;
  std::optional<int> openScript_;  // index among the current page's scripts with a rectangle
  bool tutorOpen_ = false;
  bool overlayActive_ = false;
  bool restorePosted_ = false;
  bool zoomOpen_ = false;
  ZoomSlice zoomSlice_{};
  int zoomPage_ = 0;
  double zoomTop_ = 0;
  ZoomLocatorDrag locatorDrag_;
};

}  // namespace plumo::canvas::notebook_view
