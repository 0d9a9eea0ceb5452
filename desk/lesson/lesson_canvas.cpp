/*
 * Builds and runs a lesson page that can be read, scrolled and drawn on. `initState` sets up the
 * ink and, when there is an app state, the narration, the tutor, the listener and the key handler;
 * `dispose` takes the latter group down and puts back the tool and surface it found. `build`
 * stacks the page under its controls, and the page's pointer events go through `down`, `move` and
 * `up` into `raw_`, then `live_`, then `ink_`. Strokes are kept in page units, so `geometry()`
 * stands between the pointer, the laid-out nodes and the ink. Changes made elsewhere in the app
 * arrive through `onState`, which rebuilds only when something drawn here differs.
 */
#include "desk/lesson/lesson_canvas.h"

#include "desk/lesson/lesson_canvas_state.h"

namespace plumo::desk {

using ui::El;

std::string lessonHeaderTitle(const std::optional<std::string>& title) {
  return title && !title->empty() ? *title : "Lesson";
}

// Item 42 gives "chapter:42", and an absent id gives "chapter:?".
std::string lessonSurface(const std::optional<int64_t>& itemId) {
  return "chapter:" + (itemId ? std::to_string(*itemId) : std::string("?"));
}

namespace lesson_canvas {

// Props are read through the element at each call; the state keeps no copy of them.
const LessonCanvasProps& LessonCanvasState::p() const { return element<LessonCanvasElement>().p_; }

// Precondition: `p().appState` is not null. A lesson can be shown without one, so code reachable
// in that case tests the pointer before calling this.
app::AppState& LessonCanvasState::s() const { return *p().appState; }

// The scroll controller and the ink are made first because the page needs them even without an app
// state. The numbered steps after that depend on order: old values are saved before they are
// overwritten, and baselines are taken before the listener can fire.
void LessonCanvasState::initState() {
  async::Scheduler& sched = root().scheduler();
  scroll_ = std::make_shared<ui::ScrollController>(sched);
  ink_ = std::make_unique<LessonInk>(
      [this](const std::vector<app::AnchoredInk>& list) {
        // Without an item id there is nothing to store the ink under, so strokes last only as long
        // as this state.
        if (p().itemId) s().saveLessonInk(*p().itemId, list);
      },
      [](const std::vector<app::SP>& pts) { return canvas::snapShape(pts); });
  // 1. The brush shader; without it ink is drawn by the outline route.
  try {
    // On an exception `shader_` stays null, and `liveLook` passes that null on to the painter.
    shader_ = canvas::prepareInkProgram();
  } catch (const std::exception& e) {
    app::printLine(std::string("[lesson] brush shader unavailable: ") + e.what());
  }
  // Stopping here leaves `narration_` and `tutor_` null, which is why other methods test them.
  // `dispose` has the same early return, so it never undoes a step that was not taken.
  if (!p().appState) return;
  // 2. Reading mode: the pan tool until the student picks a pen.
  savedTool_ = s().brush.tool;
  s().brush.tool = app::BrushTool::pan;
  // 3. The tutor's surface.
  savedSurface_ = s().ruvoSurface;
  s().ruvoSurfaceQuietly(lessonSurface(p().itemId));
  // 4. App-state changes and the keyboard.
  tutorMarkCount_ = s().tutorMarks.size();
  shownFlags_ = shownFlags();
  listener_ = s().addListener([this] { onState(); });
  keyHandler_ = root().addKeyHandler([this](const ui::KeyEvent& e) { return onKey(e); });
  makeNarration(sched);
  makeTutor(sched);
  // 5. Stored annotations, anchored once the page is laid out.
  if (p().itemId) {
    // Loading can happen at once, but anchoring needs the positions of laid-out blocks. Before the
    // first layout the page width is still the placeholder 1, so anchoring waits until after the
    // frame.
    ink_->load(s().loadLessonInk(*p().itemId));
    if (!ink_->strokes().empty()) {
      root().afterFrame(guarded([this] {
        ink_->anchorPending(geometry());
        if (ink_->refreshAnchors(geometry())) setState();
        setState();
      }));
    }
  }
}

// The timer goes first, ahead of the early return, because it does not depend on the app state.
// The rest mirrors `initState`.
void LessonCanvasState::dispose() {
  experimentTimer_.reset();
  if (!p().appState) return;
  s().setRuvoSurface(savedSurface_);
  if (tutor_) tutor_->dispose();
  if (narration_) narration_->dispose();
  if (board_) board_->dispose();
  root().removeKeyHandler(keyHandler_);
  s().removeListener(listener_);
  // Overwrites whichever tool was picked during the lesson, so the choice made here does not carry
  // over to the screen the student returns to.
  s().brush.tool = savedTool_;
}

El LessonCanvasState::build(ui::BuildContext&) {
  const app::MockPalette& pal = *p().palette;
  // False without an app state, which leaves the page in plain reading mode: selectable text and
  // ordinary scrolling.
  bool inkTool = p().appState && isInkTool(s().brush.tool);
  // The width kept free for the whiteboard. The first argument is true for a portrait or square
  // view; the result narrows both the page and the header.
  double inset = p().appState ? s().whiteboardInset(root().viewSize().width <= root().viewSize().height,
                                                     root().viewSize().width)
                              : 0;
  // Order matters: later layers lie over earlier ones, so the page comes first and the
  // turn-closing overlay last.
  std::vector<El> layers;
  layers.push_back(page(inkTool, inset));
  // Beside the page's pointer listener, so dragging the thumb never draws ink.
  layers.push_back(ui::fill(ui::keyed("lesson-scrollbar", ui::scrollbar({.controller = scroll_}))));
  // The header's end keeps out of the window buttons' corner, or "Mark as done" would lie under them.
  layers.push_back(ui::positioned({.left = 16, .top = 8, .right = std::max(16 + inset, app::windowButtonsReserve() + 8),
                                   .child = header(pal)}));
  if (p().appState) {
    // The toolkit sits 24 from the right edge, or 24 + 190 = 214 while the tutor panel is open, so
    // the panel does not cover it.
    layers.push_back(ui::positioned({.right = 24 + (ruvoOpen_ ? kToolkitShiftForPanel : 0), .bottom = 30,
                                     .child = ui::keyed("lesson-toolkit", toolkit(pal))}));
    // Playback needs a block document, so a markdown lesson gets no button. It is also hidden
    // while the tutor panel is open.
    if (hasDocument() && !ruvoOpen_)
      layers.push_back(ui::positioned({.left = 24, .bottom = 30, .child = ui::keyed("lesson-play", playButton(pal))}));
    layers.push_back(ui::keyed("lesson-whiteboard", ui::fill(lessonSideBoard(s()))));
    if (ruvoOpen_)
      layers.push_back(ui::fill(ui::keyed("lesson-tutor", tutor::aiPanel({.hub = tutor::panelHubFor(s(), p().takePhoto),
                                                                         .onClose = [this] { setState([this] { ruvoOpen_ = false; }); },
                                                                         .onOpenTutor = p().onOpenTutor}))));
    layers.push_back(ui::fill(ui::keyed("lesson-closing", tutor::buildTurnClosingOverlay(s()))));
  }
  return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
}

// Nests the page from the inside out: text, ink over it, the scroll view around both, then the
// paper and the pointer listener. The ink scrolls with the text because it is inside the scrolled
// content, while the paper stays still behind it.
El LessonCanvasState::page(bool inkTool, double inset) {
  El body = lessonBody();
  // The header covers 8 to 48 from the top, so 68 starts the text 20 below it. The bottom 120 lets
  // the last lines scroll clear of the toolkit and play button, and the whiteboard's inset widens
  // the right side only.
  El padded = ui::box({.padding = {32, 68, 32 + inset, 120}, .child = std::move(body)});
  El centred = ui::align(ui::Alignment::topCenter(), ui::maxWidth(760, padded));
  El selectable = ui::selectionArea(
      {.child = centred, .controller = selection_,
       .onChanged = [this](const std::string& text) { if (tutor_) tutor_->selectionChanged(text); },
       .menuItems = [this](const std::string& text) { return selectionMenu(text); }});
  // With an ink tool the text must not react to the pointer, or drawing a stroke would also select
  // words or press controls in the lesson.
  if (inkTool) selectable = ui::ignorePointer(selectable);
  // The ink layer covers the whole content, so it ignores pointers to let reading mode reach the
  // text below. `inkKey_` lets `repaintLive` find this node and repaint only part of it.
  El inkLayer = ui::ignorePointer(ui::withNodeKey(inkKey_, ui::customPaint({.painter = inkPainter()})));
  El content = ui::stack(ui::StackProps{.children = {selectable, ui::fill(inkLayer)}});
  // With an ink tool the scroll view leaves scrolling to this class, where `move` and `wheel` call
  // `scrollBy`; a drag then draws instead of scrolling.
  El scroll = ui::scrollView({.controller = scroll_, .child = content, .ownerScrolls = inkTool});
  El paper = ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                      .children = {ui::box({.decoration = {.color = kPaper}}), scroll}});
  // `geometry()` looks up this node by its key to get the page's width and origin, so the key has
  // to stay on the page's outermost box.
  El boundary = ui::keyed(kPageRootKey, ui::repaintBoundary(paper));
  return ui::pointerListener({.behavior = ui::HitBehavior::opaque,
                              .onDown = [this](const ui::PointerEvent& e) { down(e); },
                              .onMove = [this](const ui::PointerEvent& e) { move(e); },
                              .onUp = [this](const ui::PointerEvent& e) { up(e); },
                              .onCancel = [this](const ui::PointerEvent& e) { cancel(e); },
                              .onScroll = [this](const ui::PointerEvent& e) { wheel(e); },
                              .child = boundary});
}

// No document, one that is not an object, or an object without "blocks" gives false; `lessonBody`
// then shows the markdown instead.
bool LessonCanvasState::hasDocument() const {
  return p().document && p().document->is_object() && p().document->contains("blocks");
}

El LessonCanvasState::lessonBody() {
  if (!hasDocument()) {
    // Copied so that the video callback captures these two values and not `this`.
    auto item = p().itemId;
    app::AppState* st = p().appState;
    return lessonMarkdown({.palette = &app::lightPalette, .markdown = p().markdown.value_or(""),
                           .onVideoPlay = [st, item] {
                             if (st) st->logJournal("video_play", "curriculum_item", item ? Json(*item) : Json());
                           }});
  }
  // Block ids belong to one item, so the keys are dropped when another is shown; otherwise
  // `geometry()` could look up blocks of the previous lesson. An absent id counts as 0, the
  // starting value of `keysItemId_`.
  if (p().itemId.value_or(0) != keysItemId_) {
    blockKeys_.clear();
    keysItemId_ = p().itemId.value_or(0);
  }
  EditorJsViewProps v{.palette = &app::lightPalette, .doc = *p().document, .blockKeys = &blockKeys_,
                      .imageBase = urlOrigin(app::learningServiceBase()), .splitSections = true};
  v.onAskRuvo = [this](const std::string& text) { keep(tutor_->askExercise(text)); };
  v.onAskPassage = [this](const std::string& id, const std::string& text) { keep(tutor_->askPassage(id, text)); };
  v.onSelectImage = [this](const std::string& id, const std::string& caption) { selectImage(id, caption); };
  v.onSelectExperiment = [this](const std::string& id) { selectExperiment(id); };
  v.onExperimentChanged = [this](const std::string& id) { experimentChanged(id); };
  v.experimentKeys = &experimentKeys_;
  v.imageKeys = &imageKeys_;
  v.selectedId = selectedBlock_;
  // Highlights, sentences and the board are passed on only once a player exists; before that the
  // document is drawn plain.
  if (narration_ && narration_->player()) {
    v.highlighted = highlight_.hl;
    v.boardAnchor = highlight_.anchor;
    v.sentences = highlight_.sentences;
    if (board_ && board_->hasBoard())
      v.board = ui::clipRounded(14, ui::box({.decoration = {.borderColor = 0x66FFFFFF, .borderWidth = 1, .radius = 14},
                                             .child = std::make_shared<LessonBoardView>(board_)}));
  }
  return editorJsView(std::move(v));
}

// Work is split between two moments. Marks, their key and the brush are fixed when the layer is
// built; the live stroke and the committed strokes are read when it paints.
ui::Painter LessonCanvasState::inkPainter() {
  auto marks = std::make_shared<app::StrokeList>();
  if (p().appState) {
    LessonGeometry g = geometry();
    for (auto& st : tutorMarkStrokes(g, s().tutorMarks)) marks->push_back(app::makeStroke(std::move(st)));
    for (auto& st : studentMarkStrokes(g, s().lessonMarks)) marks->push_back(app::makeStroke(std::move(st)));
  }
  // The committed ink's image is drawn again only when the ink, the marks or the width change.
  std::vector<double> key{static_cast<double>(ink_->revision())};
  for (const auto& m : *marks) {
    key.push_back(static_cast<double>(m->color));
    for (const auto& pt : m->points) key.insert(key.end(), {pt.x, pt.y, pt.w});
  }
  app::BrushConfig brush = p().appState ? s().brush : app::BrushConfig{};
  // The live stroke is read when the layer paints: a pen sample repaints without a rebuild.
  return [this, marks, key = std::move(key), brush, alive = liveness()](cairo_t* cr, ui::Size size) {
    // A painter can be held longer than this state, so the liveness check must come before any use
    // of `this`.
    if (alive.expired()) return;
    // A new width means the text has reflowed and strokes may no longer sit by their words.
    // Anchors are refreshed after the frame, since a rebuild cannot start in the middle of
    // painting. The first paint has no earlier width and is skipped.
    if (size.width > 0 && size.width != paintedWidth_) {
      bool had = paintedWidth_ > 0;
      paintedWidth_ = size.width;
      if (had && !ink_->strokes().empty()) root().afterFrame(guarded([this] { refreshAnchors(); }));
    }
    canvas::PagePainter pp = liveLook(size.width, brush);
    // A function rather than a finished list, so strokes are gathered only when the committed
    // image has to be drawn.
    auto committed = [&] {
      app::StrokeList all = *marks;
      for (auto& st : ink_->displayStrokes()) all.push_back(app::makeStroke(std::move(st)));
      return all;
    };
    if (!live_.empty() && brush.tool == app::BrushTool::eraser) {
      // The eraser's preview clears committed ink beneath it: both in one paint.
      inkPatch_.clear();
      app::StrokeList all = committed();
      pp.strokes = &all;
      pp.paint(cr, size.width, size.height);
      return;
    }
    // The size is known only at paint time, so it joins the key here. An 800 by 2400 layer appends
    // 800 and 2400, and a change in either makes a different key.
    std::vector<double> sized = key;
    sized.insert(sized.end(), {size.width, size.height});
    inkPatch_.paint(cr, size.width, size.height, sized, committed, pp);
    // Painted second so that the live stroke lies over the committed ink.
    liveInk_.paint(cr, size.width, size.height, live_, pp);
  };
}

// Strokes are stored in page units, so the scale turns them into pixels: a layer half as wide as
// `kPageUnits` gives 0.5. The result points into `live_` and must be used before that vector
// changes. `paper` is false because `page()` has already painted the background.
canvas::PagePainter LessonCanvasState::liveLook(double width, const app::BrushConfig& brush) const {
  return {.strokes = nullptr, .live = live_.empty() ? nullptr : &live_, .inkProgram = shader_.get(),
          .scale = width / kPageUnits, .brush = brush, .paper = false};
}

// Keeps drawing cheap: a new sample normally repaints one rectangle of the ink layer without
// rebuilding any elements.
void LessonCanvasState::repaintLive() {
  // The eraser's preview changes the committed ink too: a whole frame.
  const ui::Node* node = inkKey_.attached() ? inkKey_.node() : nullptr;
  // Without an attached node there is no rectangle to ask for, so a full rebuild takes its place.
  if (!node || s().brush.tool == app::BrushTool::eraser) {
    setState();
    return;
  }
  canvas::InkRect r = liveInk_.damage(node->size.width, node->size.height, live_, liveLook(node->size.width, s().brush));
  // Turns edges into origin and size: left 10, top 20, right 50, bottom 35 becomes 10, 20, 40, 15.
  // An empty rectangle asks for no paint.
  if (r.left < r.right) root().requestPaint(*node, {r.left, r.top, r.right - r.left, r.bottom - r.top});
}

// Call it afresh whenever positions matter, since it captures the current scroll offset and
// layout. Each call destroys the source behind the previous result, so finish with one geometry
// before asking for another. An unmounted page gives a source without a root, at the last known
// width.
LessonGeometry LessonCanvasState::geometry() {
  const ui::Node* pageRoot = mounted() ? ui::findByKey(&context().node(), kPageRootKey) : nullptr;
  // The content is as wide as the page: its last layout gives W (1 before the first).
  if (pageRoot && pageRoot->size.width > 0) width_ = pageRoot->size.width;
  source_ = std::make_unique<NodeLayoutSource>(pageRoot, &blockKeys_, width_, scroll_->offset());
  return LessonGeometry(*source_);
}

void LessonCanvasState::refreshAnchors() {
  // Runs after a frame, by which time the page may have been unmounted.
  if (!mounted() || ink_->strokes().empty()) return;
  if (ink_->refreshAnchors(geometry())) setState();
}

// Starts a stroke unless the gesture is a pan or the tool is not for ink. The tracker sees the
// pointer first, because its answer decides whether a stroke already under way is given up.
void LessonCanvasState::down(const ui::PointerEvent& e) {
  if (!p().appState) return;
  if (touches_.down(e.pointer, e.local, e.kind != ui::PointerKind::touch)) abandon();
  if (touches_.gesture() == canvas::InkGesture::panning || !isInkTool(s().brush.tool)) return;
  raw_.clear();
  live_.clear();
  // Set before the first sample, because `addRaw` stores times relative to it.
  strokeStartMs_ = root().scheduler().epochMillis();
  addRaw(geometry().toPage(e.local));
}

void LessonCanvasState::move(const ui::PointerEvent& e) {
  if (!p().appState) return;
  auto pan = touches_.move(e.pointer, e.local);
  bool inkTool = isInkTool(s().brush.tool);
  if (pan) {
    // The page follows the finger: a pan of -12 in y raises the scroll offset by 12. In reading
    // mode the scroll view does this itself, so nothing is added here.
    if (inkTool) scrollBy(-pan->y);
    return;
  }
  // An empty `raw_` means `down` began no stroke, so moves such as hovering draw nothing.
  if (touches_.gesture() != canvas::InkGesture::panning && inkTool && !raw_.empty()) addRaw(geometry().toPage(e.local));
}

void LessonCanvasState::up(const ui::PointerEvent& e) {
  if (!p().appState) return;
  // True ends the stroke: it is committed if it produced any points, and otherwise its raw samples
  // are dropped. False outside a pan discards what was drawn.
  if (touches_.up(e.pointer)) {
    if (isInkTool(s().brush.tool) && !live_.empty()) {
      commit();
    } else {
      raw_.clear();
    }
  } else if (touches_.gesture() != canvas::InkGesture::panning) {
    abandon();
  }
}

void LessonCanvasState::cancel(const ui::PointerEvent& e) {
  touches_.cancel(e.pointer);
  abandon();
}

void LessonCanvasState::wheel(const ui::PointerEvent& e) {
  // Only for ink tools, when the scroll view leaves scrolling to its owner; in reading mode this
  // would scroll a second time.
  if (p().appState && isInkTool(s().brush.tool)) scrollBy(e.scrollDelta.y);
}

// Stops at both ends: offset 30 with `dy` -50 gives 0, not -20.
void LessonCanvasState::scrollBy(double dy) { scroll_->jumpTo(std::clamp(scroll_->offset() + dy, 0.0, scroll_->maxOffset())); }

void LessonCanvasState::abandon() {
  raw_.clear();
  // Rebuilds only if a stroke was visible, so an abandoned tap costs no frame.
  if (!live_.empty()) setState([this] { live_.clear(); });
}

// The whole stroke is processed again for every sample, so `live_` is replaced and not extended.
// If that fails, the last good shape stays on screen and the sample is kept for the next attempt.
// A stroke begun at 1000 ms with a sample at 1016 stores 16.
void LessonCanvasState::addRaw(ui::Point pagePt) {
  raw_.push_back({pagePt.x, pagePt.y, root().scheduler().epochMillis() - strokeStartMs_});
  try {
    live_ = canvas::processStrokeThroughEngine(raw_, s().brush.maxR(), s().brush.minR());
  } catch (const std::exception& e) {
    app::printLine(std::string("[lesson] stroke processing failed: ") + e.what());
  }
  repaintLive();
}

void LessonCanvasState::commit() {
  std::vector<app::SP> pts = std::move(live_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly; leftover points
  // would be painted as a live stroke.
  live_.clear();
  raw_.clear();
  LessonGeometry g = geometry();
  ink_->commit(std::move(pts), s().brush, &g);
  // The rebuild makes a new painter whose key holds the ink's current revision.
  setState();
  if (tutor_) tutor_->scheduleSelection();
}

// Returns true when the key is used up. Undo and redo return true even with nothing to change, so
// the shortcut does not go on to another handler.
bool LessonCanvasState::onKey(const ui::KeyEvent& e) {
  if (!e.down || !(e.modifiers & ui::kCtrl)) return false;
  bool typing = p().typingInTextField ? p().typingInTextField() : desktopTypingInTextField();
  // Leaves Ctrl+Z and Ctrl+Y to the text field that has the focus.
  if (typing) return false;
  bool shift = e.modifiers & ui::kShift;
  uint32_t k = e.keyval;
  // Both letter cases are tested because Shift and Caps Lock change the key value; the Shift flag
  // alone tells undo from redo.
  if ((k == 'z' || k == 'Z') && !shift) {
    if (ink_->undo()) setState();
    return true;
  }
  if (((k == 'z' || k == 'Z') && shift) || k == 'y' || k == 'Y') {
    if (ink_->redo()) {
      setState();
      // The page may have reflowed since the stroke was undone, so anchors are checked against the
      // layout once it is back.
      root().afterFrame(guarded([this] { refreshAnchors(); }));
    }
    return true;
  }
  return false;
}

// Holds the app-state flags whose change must cause a rebuild. `onState` compares them as a group,
// so a further flag that `build` depends on belongs here too.
std::array<bool, 4> LessonCanvasState::shownFlags() {
  return {s().lessonTrackLoading, s().lessonCompleted, s().whiteboardVisible, s().whiteboardCollapsed};
}

// Runs on each app-state notification, many of which change nothing on this page, so it compares
// against remembered values before rebuilding.
void LessonCanvasState::onState() {
  if (!mounted()) return;
  if (tutor_) tutor_->onStateChanged();
  bool rebuild = false;
  if (s().tutorMarks.size() != tutorMarkCount_) {
    tutorMarkCount_ = s().tutorMarks.size();
    rebuild = true;
  }
  ui::Size v = root().viewSize();
  bool side = s().whiteboardOccupiesASide(v.width <= v.height);
  // The width fraction counts only while the board takes a side. Going from 0.3 to 0.4 then
  // rebuilds, because the page inset changes; otherwise the fraction is ignored.
  if (side != boardOnSide_ || (side && s().whiteboardWidthFraction != boardFraction_)) {
    boardOnSide_ = side;
    boardFraction_ = s().whiteboardWidthFraction;
    rebuild = true;
  }
  // The play button and the completion read these; the side board listens on its own.
  std::array<bool, 4> shown = shownFlags();
  if (shown != shownFlags_) {
    shownFlags_ = shown;
    rebuild = true;
  }
  if (rebuild) setState();
}

El LessonCanvasState::header(const app::MockPalette& pal) {
  std::vector<El> row;
  El back = ui::box({.width = 40, .height = 40,
                     .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                     .semanticRole = "button", .semanticLabel = "Back",
                     .child = ui::center(deskIcon(DeskIcon::back, 20, pal.ink))});
  row.push_back(tapTarget(back, p().onBack));
  row.push_back(ui::sized(10, NAN));
  El title = ui::row({deskIcon(DeskIcon::book, 18, pal.ink), ui::sized(8, NAN),
                      ui::flexible(1, ui::richText({.text = lessonHeaderTitle(p().title), .style = textStyle(pal, 15, 600),
                                                    .maxLines = 1}))});
  row.push_back(ui::flexible(1, ui::align(ui::Alignment::centerLeft(), pill(pal, title))));
  // Completion is recorded for an item in the app state, so the sample lesson has no such button.
  if (p().itemId && p().appState) {
    row.push_back(ui::sized(10, NAN));
    row.push_back(markDone(pal));
  }
  return ui::row(std::move(row));
}

El LessonCanvasState::markDone(const app::MockPalette& pal) {
  if (s().lessonCompleted) {
    ui::Color ok = pal.teal;
    return ui::box({.height = 40, .padding = {14, 0, 14, 0},
                    .decoration = {.color = ok.withOpacity(pal.isDark ? 0.24 : 0.16), .radius = 20},
                    .semanticRole = "status", .semanticLabel = "Completed",
                    .child = ui::center(ui::row({deskIcon(DeskIcon::checkCircle, 18, ok), ui::sized(6, NAN),
                                                 ui::text("Completed", textStyle(pal, 14, 600))}))});
  }
  ui::TextStyle onInk = textStyle(pal, 14, 600);
  // `textStyle` colours text with `pal.ink`, which is also this button's background, so the label
  // needs the paper colour to be readable.
  onInk.color = pal.paper;
  El b = ui::box({.height = 40, .padding = {14, 0, 14, 0}, .decoration = {.color = pal.ink, .radius = 20},
                  .semanticRole = "button", .semanticLabel = "Mark as done",
                  .child = ui::center(ui::row({deskIcon(DeskIcon::check, 18, pal.paper), ui::sized(6, NAN),
                                               ui::text("Mark as done", onInk)}))});
  return tapTarget(b, [this] { keep(markAsDone()); });
}

// The wait is tied to this state's liveness, since the student may leave before the answer comes.
// Only failure is reported here; success shows when `lessonCompleted` changes and `onState`
// rebuilds the header.
async::Task<void> LessonCanvasState::markAsDone() {
  bool ok = co_await s().markLessonComplete().guardedBy(liveness());
  if (!ok && mounted()) root().overlays().showSnackBar(kMarkDoneFailed, async::Millis(4000));
}

El LessonCanvasState::toolkit(const app::MockPalette&) {
  canvas::ToolkitInputs in;
  in.brush = s().brush;
  in.ruvoConnected = s().ruvoConnected;
  // Touch drawing is fixed on for lessons, which is why the toggle callback below does nothing.
  in.touchDrawing = true;
  in.screenWidth = root().viewSize().width;
  // Wrapped in `setState` because the tool decides how `page()` is built: choosing a pen turns
  // text selection off and hands scrolling to this class.
  in.onBrushChanged = [this](app::BrushConfig b) { setState([this, b] { s().setBrush(b); }); };
  in.onToggleTouch = [] {};
  in.onTutor = [this] { toggleRuvoPanel(); };
  in.onDesk = p().onOpenDesk;
  return canvas::canvasToolkit(std::move(in));
}

El LessonCanvasState::playButton(const app::MockPalette& pal) {
  bool loading = s().lessonTrackLoading || (narration_ && narration_->preparing());
  bool playing = narration_ && narration_->player() && narration_->player()->playing();
  // While loading: a still spinner arc in the paper colour.
  El spin = ui::customPaint({.painter = [c = pal.paper](cairo_t* cr, ui::Size sz) {
                               cairo_set_line_width(cr, 3);
                               cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                               c.apply(cr);
                               // 4.4 radians is about 252 degrees, which leaves a gap so the ring
                               // reads as a spinner.
                               cairo_arc(cr, sz.width / 2, sz.height / 2, 9, 0, 4.4);
                               cairo_stroke(cr);
                             },
                             .size = {52, 52}});
  El glyph = loading ? std::move(spin)
                     : ui::customPaint({.painter = [playing, c = pal.paper](cairo_t* cr, ui::Size sz) {
                                          c.apply(cr);
                                          double cx = sz.width / 2, cy = sz.height / 2;
                                          if (playing) {
                                            cairo_rectangle(cr, cx - 7, cy - 8, 5, 16);
                                            cairo_rectangle(cr, cx + 2, cy - 8, 5, 16);
                                          } else {
                                            // The corners at -5, -5 and +9 put the triangle's
                                            // centroid within a third of a pixel of the centre, so
                                            // it looks centred in the disc.
                                            cairo_move_to(cr, cx - 5, cy - 9);
                                            cairo_line_to(cr, cx + 9, cy);
                                            cairo_line_to(cr, cx - 5, cy + 9);
                                            cairo_close_path(cr);
                                          }
                                          cairo_fill(cr);
                                        },
                                        .size = {52, 52}});
  El disc = ui::box({.width = 52, .height = 52,
                     .decoration = {.color = pal.accent, .circle = true,
                                    .shadow = ui::Shadow{.color = 0x33000000, .offset = {0, 4}, .blur = 12}},
                     .semanticRole = "button", .semanticLabel = loading ? "Loading" : playing ? "Pause" : "Play",
                     .child = ui::center(glyph)});
  // No tap target while loading, so a second press cannot toggle playback before it is ready.
  if (loading) return disc;
  return tapTarget(disc, [this] { keep(narration_->toggle()); });
}

// Opening pauses the narration so it does not talk over the tutor, then sends a connected tutor a
// summary of the lesson so far. Closing only hides the panel and does not resume playback.
void LessonCanvasState::toggleRuvoPanel() {
  setState([this] { ruvoOpen_ = !ruvoOpen_; });
  if (!ruvoOpen_) return;
  if (narration_ && narration_->player()) narration_->player()->pause();
  if (s().ruvoConnected) {
    std::string summary = narrationContext(&track(), lastBeatOfPlayer());
    if (!summary.empty()) s().sendLessonText(summary);
  }
}

std::optional<std::string> LessonCanvasState::lastBeatOfPlayer() const {
  return narration_ && narration_->player() ? narration_->player()->state().beatId : std::nullopt;
}

const app::DremaLesson& LessonCanvasState::track() const {
  // Static so that the returned reference stays valid when there is no player. With one, the
  // reference is good only as long as that player.
  static const app::DremaLesson none;
  return narration_ && narration_->player() ? narration_->player()->lesson() : none;
}

// The hooks read props and app state when called, not now, so the narration sees later changes.
// They capture `this`, which owns the narration.
void LessonCanvasState::makeNarration(async::Scheduler& sched) {
  NarrationHooks h;
  h.itemId = [this] { return p().itemId; };
  // Null until a track has been loaded. The pointer leads into the app state's optional, so it
  // should not be kept after the track is replaced.
  h.track = [this]() -> const app::DremaLesson* { return s().lessonTrack ? &*s().lessonTrack : nullptr; };
  h.loadTrack = [this](std::optional<int64_t> id) { return s().loadLessonTrack(id); };
  h.tutorLanguage = [this] { return s().ruvoLanguage; };
  h.ask = [this](LanguagePrompt prompt) { return askLanguage(std::move(prompt)); };
  h.openEdition = [this](std::string lang) { return s().openLessonEdition(std::move(lang)); };
  h.snack = [this](std::string text, async::Millis d) {
    // The narration may report after an asynchronous wait, when this page is no longer mounted.
    if (mounted()) root().overlays().showSnackBar(std::move(text), d);
  };
  h.setVoice = [this](std::optional<std::string> v) { s().lessonVoice = std::move(v); };
  // The board is loaded only once there is a player, so a lesson that is never played does not
  // fetch one.
  h.playerCreated = [this](LessonPlayer& player) {
    player.addListener([this] { onPlayerTick(); });
    keep(loadBoard());
  };
  h.rebuild = [this] {
    if (mounted()) setState();
  };
  h.media = p().media ? p().media : [] { return makeGstLessonMediaPlayer(); };
  h.scheduler = &sched;
  narration_ = std::make_unique<LessonNarration>(std::move(h));
}

std::unique_ptr<ui::State> LessonCanvasElement::createState() const { return std::make_unique<LessonCanvasState>(); }

}  // namespace lesson_canvas

using lesson_canvas::LessonCanvasElement;

El lessonCanvas(LessonCanvasProps p) { return std::make_shared<LessonCanvasElement>(std::move(p)); }

}  // namespace plumo::desk
