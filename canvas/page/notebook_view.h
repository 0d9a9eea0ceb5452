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
#include "app/state/app_state_canvas.h"
#include "app/model/app_state_flags.h"
#include "app/model/app_state_library.h"
#include "canvas/page/canvas_page_state.h"
#include "canvas/page/page_hints.h"
#include "canvas/experiment/runnable_script.h"
#include "canvas/widgets/authoring_indicator.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/widgets/eval_prompt_bar.h"
#include "canvas/widgets/whiteboard_overlay.h"
#include "canvas/zoom/zoom_slice.h"
#include "tutor/whiteboard/caption_slot.h"
#include "ui/element.h"
#include "ui/overlay.h"
#include "ui/surface.h"

namespace plumo::ui {
class UiRoot;
}

namespace plumo::canvas {

// Where the tutor column is and what its elements are handed.
struct TutorSlot {
  bool columnOnLeft = false;
  double columnWidth = 200;
  bool captionOnPage = false;  // the page's subtitle bar shows the line
  bool panelOpen = false;      // the tutor panel is open over the column
  std::function<void()> closePanel{};
  std::function<void()> onTutorWindow{};
};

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
  // Finish when the hub has applied the step.
  std::function<async::Task<void>()> undo;  // Ctrl+Z
  std::function<async::Task<void>()> redo;  // Ctrl+Shift+Z, Ctrl+Y
  std::function<bool()> canUndo;
  std::function<bool()> canRedo;
  std::function<void(app::BrushConfig)> setBrush;
  // The lasso's edits, each one undoable step in the hub.
  std::function<async::Task<void>(int page, std::vector<int> positions, double dx, double dy)> moveStrokes;
  std::function<async::Task<void>(int page, app::StrokeList strokes)> addStrokes;
  std::function<async::Task<void>(int page, std::vector<int> positions)> removeStrokes;
  // The recognition debug overlay: on or off, and a page's stored rows (null: none) and label.
  std::function<bool()> recognitionDebug;
  std::function<const std::vector<bridge::RecognitionDto>*(int page)> recognisedRows;
  std::function<std::optional<std::string>(int page)> recognitionModel;
  // The authoring service's last activity; none while no service writes.
  std::function<std::optional<app::AuthoringActivity>()> authoringActivity;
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
  // Deletes a stored session: {"page", "index", "startedAt", "title"} as the rails listed it.
  std::function<void(const nlohmann::json& session)> deleteStoredSession;
  // The current page's stored whiteboard sessions, and showing or carrying on the one at an index.
  std::function<std::vector<TaughtSession>()> taughtSessions;
  std::function<void(int index)> openSession, continueSession;
  std::function<bool()> whiteboardVisible;
  std::function<bool()> whiteboardCollapsed;
  std::function<void()> collapseWhiteboard;
  std::function<void()> hideWhiteboard;
  // The width the whiteboard takes from a side of the screen, 0 when it takes none.
  std::function<double(bool portrait, double screenWidth)> whiteboardInset;
  std::function<void(bool)> setCanvasOverlayActive;
  // What the chrome shows and calls.
  std::function<std::optional<std::string>()> notebookName;
  std::function<bool()> saving;
  std::function<int()> unsavedStrokes;
  std::function<app::SyncStatus()> syncStatus;
  // What failed while no notebook is open (empty function or list: nothing did).
  std::function<std::vector<app::NotebookOpenFailure>()> openFailures;
  // The notebook menu under the title (switcher and the open notebook's actions); empty: not available.
  std::function<void(ui::Overlays& overlays, ui::Rect anchor, ui::Size screen, std::function<void()> onDesk)>
      openNotebookMenu;
  std::function<void()> addPage;
  // The same, awaited: the zoom window turns to the new page once it is there.
  std::function<async::Task<void>()> appendPage;
  std::function<void(int page)> duplicatePage;
  std::function<void(int from, int to)> reorderPage;
  std::function<void(int flagIndex)> removePageFlag;
  std::function<std::vector<std::string>()> scriptTitles;  // the current page's scripts with a rectangle
  std::function<bool(bool portrait)> whiteboardOccupiesASide;
  std::function<bool()> boardPractice;
  std::function<double()> ruvoPanelHeight;
  std::function<bool()> ruvoConnected;
  // The current page's scripts with a rectangle (the "Try" tab's order) and how one runs.
  std::function<std::vector<app::ScriptOnPage>()> pageScripts;
  RunnableScript runnableScript;
  // The whiteboard's state (the host size and insets are the screen's), the authoring service's,
  // the evaluation capture's.
  std::function<WhiteboardInputs()> whiteboard;
  std::function<AuthoringInputs()> authoring;
  std::function<EvalPromptInputs()> evalPrompt;
  // The conversation as the tutor column needs it.
  std::function<std::optional<std::string>()> studentsLastLine;
  std::function<bool()> newestMessageIsStudents;
  std::function<bool()> ruvoSpeaking;
  std::function<bool()> promptShowing;  // a tutor prompt is revealed
  std::function<tutor::CaptionInputs()> caption;  // the line, its showing and the reply mode
  // The tutor's elements for their slots; an empty function leaves the slot empty.
  std::function<ui::El(const TutorSlot&)> subtitleBar, tutorPanel, promptCard, turnClosing;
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
  // The lasso's selection and its actions (the selection bar's).
  std::function<std::vector<int>()> selection;
  std::function<void()> copySelected;
  std::function<void()> deleteSelected;
  std::function<void()> clearSelection;
  // Escape on the canvas: true when it closed something.
  std::function<bool()> handleEscape;
  // The zoom writing window: open or close, the slice and the page it writes to, the page turn.
  std::function<void()> toggleZoomWindow;
  std::function<bool()> zoomOpen;
  std::function<ZoomSlice()> zoomSlice;
  std::function<int()> zoomPage;
  std::function<async::Task<void>()> zoomTurnPage;
  std::function<std::optional<int>()> openScript;
};

struct NotebookViewProps {
  std::shared_ptr<NotebookModel> model;
  StrokeInput::ProcessStroke process;
  StrokeInput::Clock clock;
  CanvasPageState::InkLoader loader = prepareInkProgram;
  double pixelRatio = 1;
  double topSafe = 0;
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  // A window of the home shell lies over the canvas: its chrome is left out.
  bool covered = false;
  std::function<void()> onDesk{};
  std::function<void()> onPreferences{};
  std::function<void()> onTutorWindow{};
  // The toolkit's "Scan a page": photographs a paper page into ink (installed by the composition root).
  std::function<void(ui::UiRoot&)> onScan{};
};

ui::El notebookView(NotebookViewProps p);

}  // namespace plumo::canvas
