// The live lesson's canvas state, shared by the files that hold its parts (lesson_canvas.cpp:
// the page, geometry, pen and keys, the header, the toolkit and play; lesson_canvas_tutor.cpp:
// the narration, the tutor beside the lesson and their helpers).
#pragma once

#include "desk/lesson/lesson_canvas.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <any>
#include <set>

#include "app/log/log.h"
#include "app/screens/window_buttons.h"
#include "app/state/app_state.h"
#include "tutor/panel/ai_panel.h"
#include "app/drema/drema_client.h"
#include "app/state/app_state_ruvo.h"
#include "tutor/panel/panel_hub.h"
#include "canvas/gestures/canvas_gestures.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/painting/ink_patch.h"
#include "canvas/painting/live_ink.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/page_painter.h"
#include "canvas/shapes/shape_snap.h"
#include "canvas/widgets/canvas_chrome.h"
#include "desk/content/editor_js_view.h"
#include "desk/content/experiment_block.h"
#include "desk/content/inline_markup.h"
#include "desk/content/lesson_markdown_view.h"
#include "desk/lesson/lesson_geometry.h"
#include "desk/lesson/lesson_ink.h"
#include "desk/lesson/lesson_marks.h"
#include "desk/lesson/lesson_narration.h"
#include "desk/lesson/lesson_tutor.h"
#include "desk/lesson/lesson_side_board.h"
#include "desk/lesson_board/lesson_board.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/node_key.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/scrollbar.h"
#include "ui/selection_area.h"
#include "ui/text.h"

namespace plumo::desk::lesson_canvas {

// Does not follow the palette: the lesson text uses `lightPalette` in dark mode too, so its
// background must stay light.
inline constexpr uint32_t kPaper = 0xFFF1EBDD;
// `page()` sets this key and `geometry()` searches for it; both must use the same one.
inline constexpr const char* kPageRootKey = "lesson-page-root";

// Tells whether keys belong to a text field, so that `onKey` can leave Ctrl+Z to it. It serves
// when the props supply no check of their own.
inline bool desktopTypingInTextField() {
  // Without a display there are no GTK windows to ask, so the answer is false.
  if (!gdk_display_get_default()) return false;
  bool typing = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* win = GTK_WINDOW(w->data);
    // Inactive windows remember their focus widget too, but keys do not go there, so they are
    // skipped.
    if (!gtk_window_is_active(win)) continue;
    GtkWidget* f = gtk_window_get_focus(win);
    if (f && (GTK_IS_EDITABLE(f) || GTK_IS_TEXT_VIEW(f))) typing = true;
  }
  // GTK hands over the list but not the windows in it, so only the list is freed.
  g_list_free(windows);
  return typing;
}

// What the narration lights up in the document: block ids, the sentence for each, and the block
// the board is attached to. The defaulted comparison covers all three, so two highlights are equal
// only if nothing drawn from them differs.
struct Highlight {
  std::optional<std::string> anchor;
  std::set<std::string> hl;
  std::map<std::string, std::string> sentences;
  bool operator==(const Highlight&) const = default;
};

inline ui::TextStyle textStyle(const app::MockPalette& pal, double size, int weight = 500) {
  return {.family = "Inter, DejaVu Sans", .weight = weight, .size = size, .color = pal.ink};
}

// The radius is half the height, which makes the ends round: 40 gives 20.
inline El pill(const app::MockPalette& pal, El child, double height = 40) {
  return ui::box({.height = height, .padding = {14, 0, 14, 0},
                  .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = height / 2},
                  .child = ui::center(std::move(child))});
}

// Carries the props; everything that changes while the lesson is open lives in the state.
// `createState` is defined elsewhere because `LessonCanvasState` is not yet declared at this
// point.
class LessonCanvasElement : public ui::StatefulElement {
 public:
  explicit LessonCanvasElement(LessonCanvasProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  LessonCanvasProps p_;
};

// Owns the ink, narration, tutor and gesture tracking of one open lesson. Without an app state,
// `narration_` and `tutor_` stay null and no listener is registered, so code that can run in that
// case must test for it.
class LessonCanvasState : public ui::State {
 public:
  const LessonCanvasProps& p() const;
  app::AppState& s() const;

  void initState() override;

  void dispose() override;

  El build(ui::BuildContext&) override;

  // ---- page ----
  El page(bool inkTool, double inset);

  bool hasDocument() const;

  El lessonBody();

  ui::Painter inkPainter();

  // ---- geometry ----
  LessonGeometry geometry();

  void refreshAnchors();

  // ---- pen input ----
  void down(const ui::PointerEvent& e);
  void move(const ui::PointerEvent& e);
  void up(const ui::PointerEvent& e);
  void cancel(const ui::PointerEvent& e);
  void wheel(const ui::PointerEvent& e);
  void scrollBy(double dy);
  void abandon();
  void addRaw(ui::Point pagePt);
  // The live stroke's look at the ink layer's width, and a frame of what a sample changed of it.
  canvas::PagePainter liveLook(double width, const app::BrushConfig& brush) const;
  void repaintLive();
  void commit();

  // ---- keyboard ----
  bool onKey(const ui::KeyEvent& e);

  // ---- app state ----
  std::array<bool, 4> shownFlags();

  void onState();

  // ---- header ----
  El header(const app::MockPalette& pal);

  El markDone(const app::MockPalette& pal);

  async::Task<void> markAsDone();

  // ---- toolkit and play ----
  El toolkit(const app::MockPalette&);

  El playButton(const app::MockPalette& pal);

  void toggleRuvoPanel();

  std::optional<std::string> lastBeatOfPlayer() const;
  const app::DremaLesson& track() const;

  // ---- narration ----
  void makeNarration(async::Scheduler& sched);

  async::Task<bool> askLanguage(LanguagePrompt t);

  async::Task<void> loadBoard();

  void onPlayerTick();

  // ---- tutor ----
  void makeTutor(async::Scheduler& sched);

  std::string paragraphText(const std::string& block);

  async::Task<std::vector<app::MarginNote>> marginNotes(std::string block);

  std::vector<ui::MenuItem> selectionMenu(const std::string& raw);

  void selectImage(const std::string& id, const std::string& caption);

  void selectExperiment(const std::string& id);
  // Dragging a control sends its new settings once the student pauses.
  void experimentChanged(const std::string& id);
  void sendExperiment(const std::string& id);

  // ---- helpers ----
  template <class F>
  std::function<void()> guarded(F f);
  // Takes over a task started from a callback that cannot wait for it, such as a tap handler.
  void keep(async::Task<void> t);

  std::shared_ptr<ui::ScrollController> scroll_;
  std::shared_ptr<const canvas::InkProgram> shader_;
  BlockKeys imageKeys_;
  std::unique_ptr<LessonInk> ink_;
  canvas::InkPatch inkPatch_;  // the committed ink as one image
  canvas::LiveInk liveInk_;    // the live stroke so far as another
  ui::NodeKey inkKey_;         // the ink layer's node
  // The processed stroke in page units, replaced as a whole at each sample; empty when nothing is
  // being drawn.
  std::vector<app::SP> live_;
  // The samples behind `live_`, in page units with milliseconds since `strokeStartMs_`. Empty also
  // means that no stroke has begun, which `move` relies on.
  std::vector<canvas::RawSample> raw_;
  double strokeStartMs_ = 0;
  bool ruvoOpen_ = false;
  // The last laid-out page width. It survives moments without a page node, so `geometry()` still
  // has a width to work with.
  double width_ = 1;
  double paintedWidth_ = 0;  // the ink layer's width when it last painted, to notice reflows
  app::BrushTool savedTool_ = app::BrushTool::pen;
  // Shared between the document view, which receives a pointer to it, and `geometry()`, which
  // finds blocks through it. Cleared when the item changes.
  BlockKeys blockKeys_;
  BlockKeys experimentKeys_;  // by block id, kept for the canvas's life
  std::unique_ptr<async::Timer> experimentTimer_;
  // The item `blockKeys_` belongs to; 0 stands for no item.
  int64_t keysItemId_ = 0;
  std::optional<std::string> savedSurface_;
  std::unique_ptr<LessonNarration> narration_;
  std::optional<std::string> lastFocus_;
  bool playing_ = false;
  std::optional<std::string> boardBlock_;
  Highlight highlight_;
  BeatChecks checks_;
  std::shared_ptr<LessonBoardController> board_;
  std::unique_ptr<LessonTutor> tutor_;
  std::shared_ptr<ui::SelectionController> selection_ = std::make_shared<ui::SelectionController>();
  std::optional<std::string> selectedBlock_;
  // This and the three fields below remember what was last shown, so that `onState` can tell a
  // real change from an unrelated notification.
  size_t tutorMarkCount_ = 0;
  bool boardOnSide_ = false;
  std::array<bool, 4> shownFlags_{};
  double boardFraction_ = 0;
  canvas::InkTouches touches_;
  // Kept as a member so that the layout source outlives the call to `geometry()` that made it.
  std::unique_ptr<NodeLayoutSource> source_;
  // Handles from registration, needed to remove the listener and key handler in `dispose`. They
  // mean nothing without an app state.
  int listener_ = 0;
  int keyHandler_ = 0;
  // Declared last and therefore destroyed first, before the members that the tasks use.
  std::vector<async::Task<void>> tasks_;
};

}  // namespace plumo::desk::lesson_canvas
