// The notebook surface: the open notebook's pages stacked in one column under the title band, in
// a pan-and-zoom viewer, each painted by its page layers, with the drawing layer that turns drags
// into ink and the hints that float over them. It reads and changes the notebook only through
// the model the host hands it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/task.h"
#include "app/state/app_state_flags.h"
#include "canvas/page/canvas_page_state.h"
#include "canvas/page/page_hints.h"
#include "ui/element.h"
#include "ui/surface.h"

namespace plumo::canvas {

struct NotebookModel {
  std::function<int()> pageCount;
  std::function<int()> pageIndex;
  std::function<const app::StrokeList&(int page)> strokes;
  // Strokes the tutor drew over a page; an empty function means none.
  std::function<app::StrokeList(int page)> tutorMarks;
  std::function<app::BrushConfig()> brush;
  // Finishes when the hub has stored the stroke (and knows whether it snapped).
  std::function<async::Task<void>(int page, app::CommittedStroke stroke)> commit;
  std::function<void(int page, std::vector<app::SP> eraserPath)> erase;
  std::function<void(std::optional<PenPosition>)> penMoved;
  std::function<void()> undo;  // Ctrl+Z
  std::function<void()> redo;  // Ctrl+Shift+Z, Ctrl+Y
  // Keyboard focus is in a text field: the screen's keys stand back.
  std::function<bool()> typingInTextField;
  // Makes the page current, loading its strokes when needed.
  std::function<void(int page)> loadPage;
  // The hint of the last snapped stroke, handed over once.
  std::function<std::optional<SnapHintAt>()> takeSnapHint;
  std::function<void()> revertSnap;
  std::function<void(int page)> deletePage;
  std::function<std::vector<app::PageFlag>()> currentPageFlags;
  std::function<void(app::PageFlag)> addPageFlag;
  std::function<void(const nlohmann::json& session)> deleteStoredSession;
  std::function<bool()> whiteboardVisible;
  // The width the whiteboard takes from a side of the screen, 0 when it takes none.
  std::function<double(bool portrait, double screenWidth)> whiteboardInset;
  std::function<void(bool)> setCanvasOverlayActive;
  // Calls the given function on every change of the notebook; returns the unsubscriber.
  std::function<std::function<void()>(std::function<void()>)> listen;
  CanvasHost host;
};

// The screen's operations, filled in while it is shown, for the chrome that calls them (side
// rails, toolkit, tutor context) and for tests. Empty before the screen starts and after it ends.
struct NotebookControls {
  std::function<void(int page)> scrollToPage;
  std::function<void(std::string text)> flashGesture;
  std::function<void(SnapHintAt hint)> showSnapHint;
  std::function<async::Task<void>(int page)> confirmDeletePage;
  std::function<async::Task<void>(nlohmann::json session)> confirmDeleteSession;
  std::function<void(int flagIndex)> openFlag;
  std::function<async::Task<void>()> addFlag;
  // The current page at pixel ratio 1; none while it is not built.
  std::function<std::unique_ptr<ui::ImageSurface>()> capturePageImage;
  std::function<bool()> tutorOpen;
  std::function<void(bool open)> setTutorOpen;
  std::function<ui::Matrix()> transform;
  std::function<void(const ui::Matrix&)> setTransform;
};

struct NotebookViewProps {
  std::shared_ptr<NotebookModel> model;
  StrokeInput::ProcessStroke process;
  StrokeInput::Clock clock;
  CanvasPageState::InkLoader loader = prepareInkProgram;
  double pixelRatio = 1;
  double topSafe = 0;
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
};

ui::El notebookView(NotebookViewProps p);

}  // namespace plumo::canvas
