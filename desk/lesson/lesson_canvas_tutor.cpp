// The live lesson's canvas: the narration, the tutor beside the lesson, and their helpers.
#include "desk/lesson/lesson_canvas_state.h"

namespace plumo::desk::lesson_canvas {

// Waits on the dialog and turns its closing value into yes or no. The palette is captured as a
// bare pointer, so it has to stay alive for as long as the dialog is up.
async::Task<bool> LessonCanvasState::askLanguage(LanguagePrompt t) {
  const app::MockPalette* pal = p().palette;
  std::any r = co_await root().overlays().showDialog([t, pal](ui::Closer close) -> El {
    ui::TextStyle title{.family = "Inter, DejaVu Sans", .weight = 700, .size = 18, .color = pal->ink};
    ui::TextStyle body{.family = "Inter, DejaVu Sans", .size = 15, .color = pal->ink};
    El no = ghostButton({.label = t.noLabel, .onPressed = [close] { close(false); }, .palette = pal});
    El yes = highlighterButton({.label = t.yesLabel, .onPressed = [close] { close(true); }, .palette = pal});
    return ui::center(ui::maxWidth(440, ui::box({.padding = {24, 22, 24, 18}, .decoration = {.color = kPaper, .radius = 18},
                                                 .semanticRole = "dialog", .semanticLabel = t.title,
                                                 .child = ui::column({ui::richText({.text = t.title, .style = title}),
                                                                      ui::sized(NAN, 10), ui::richText({.text = t.text, .style = body}),
                                                                      ui::sized(NAN, 18),
                                                                      ui::row({ui::spacer(), no, ui::sized(8, NAN), yes})},
                                                                     0, ui::MainAlign::start, ui::CrossAlign::stretch)})));
  }).guardedBy(liveness());
  // The type is tested before the cast because any_cast throws on a mismatch. A dialog that ends
  // with no value, or with something other than a bool, counts as no.
  co_return r.has_value() && r.type() == typeid(bool) && std::any_cast<bool>(r);
}

// Loads the lesson's board into a local controller and publishes it only when it is ready. An
// absent or empty fetch leaves board_ null, so a later call tries again; once board_ is set,
// further calls return at once.
async::Task<void> LessonCanvasState::loadBoard() {
  if (board_) co_return;
  auto fetched = co_await s().fetchLessonBoard(p().itemId, s().lessonVoice).guardedBy(liveness());
  if (!fetched || fetched->isEmpty()) co_return;
  auto controller = std::make_shared<LessonBoardController>();
  std::vector<std::vector<uint8_t>> steps;
  for (const auto& st : fetched->steps) steps.push_back(st.wbc);
  co_await controller->load(std::move(steps));
  // The load above is not wrapped in guardedBy, so this object may be gone when it resumes. Only
  // locals may be touched until this test has passed; the controller is local and can still be
  // disposed.
  if (liveness().expired()) {
    controller->dispose();
    co_return;
  }
  board_ = std::move(controller);
  setState();
}

// Brings the screen in line with the player: a due check first, then scrolling, the board, the
// highlights and the play state. At most one setState is made per tick, at the end, however many
// of these changed.
void LessonCanvasState::onPlayerTick() {
  if (!mounted() || !narration_ || !narration_->player()) return;
  LessonPlayer& player = *narration_->player();
  LessonPlayback pb = player.state();
  if (!tutor_->checking()) {
    // Starting a check ends the tick here, so focus and highlights keep their old values until a
    // later tick. While a check is running this is skipped and the rest of the tick goes on.
    if (auto check = checks_.onBeat(pb.beatId, player)) {
      keep(tutor_->startCheck(*check));
      return;
    }
  }
  // Scrolls once per change of focus, so the student can scroll away while the same block stays in
  // focus. A playback state without a focus leaves lastFocus_ and boardBlock_ as they were.
  if (pb.focus && pb.focus != lastFocus_) {
    lastFocus_ = pb.focus;
    boardBlock_ = pb.focus;
    LessonGeometry g = geometry();
    if (auto top = g.blockContentTop(*pb.focus)) {
      // Puts the block's top a fifth of the way down the view: with a top at 1000 and a viewport
      // of 800 the target is 840, which leaves 160 above the block.
      double target = *top - 0.2 * scroll_->viewport();
      scroll_->animateTo(target, async::Millis(400), ui::curves::easeOut);
    }
  }
  // The position is 64 bits wide and renderAt gets an int, so it is capped before the cast.
  if (board_) board_->renderAt(static_cast<int>(std::min<int64_t>(pb.positionMs, INT32_MAX)));
  // The board takes a place in the page only when it has commands to draw; otherwise the anchor is
  // empty even if a block is in focus.
  std::optional<std::string> anchor =
      board_ && board_->hasBoard() && !board_->commands().empty() ? boardBlock_ : std::nullopt;
  Highlight next{anchor, pb.highlights, resolveSentenceHighlights(player.lesson(), pb.sentences)};
  bool changed = false;
  if (!(next == highlight_)) {
    // Must be worked out before the move below, which empties next and overwrites the old anchor.
    bool anchorMoved = next.anchor != highlight_.anchor;
    highlight_ = std::move(next);
    changed = true;
    // Ink is measured against the live layout, and the layout with the new anchor exists only
    // after the rebuild, so this waits for the frame. The guard covers the screen closing in
    // between.
    if (anchorMoved && !ink_->strokes().empty()) root().afterFrame(guarded([this] { refreshAnchors(); }));
  }
  if (pb.playing != playing_) {
    playing_ = pb.playing;
    changed = true;
  }
  if (changed) setState();
}

// Wires the tutor to this screen through callbacks. They capture a bare this and read the state
// when called, not now, so the tutor must not outlive this object; tutor_ owns it for that reason.
void LessonCanvasState::makeTutor(async::Scheduler& sched) {
  LessonTutorHooks h;
  h.shown = [this] { return mounted(); };
  h.connected = [this] { return s().ruvoConnected; };
  h.connectAwait = [this] { return s().ruvoConnectAwait(); };
  h.hasDocument = [this] { return hasDocument(); };
  // Dereferences the document without a test, so hasDocument has to be true before this is called.
  h.blockContaining = [this](const std::string& text) { return blockIdContaining(*p().document, text); };
  h.paragraphText = [this](const std::string& block) { return paragraphText(block); };
  h.lastDrawnAnchor = [this] { return ink_->lastDrawnAnchor(); };
  h.annotationCount = [this] { return static_cast<int>(ink_->strokes().size()); };
  h.sendAnchors = [this](const std::map<std::string, std::string>& m) { s().ruvoSendAnchors(m); };
  h.marginNotes = [this](std::string block) { return marginNotes(std::move(block)); };
  // Joins two sources for one block: marks toggled from the menu, and words the student's own
  // strokes lie over. The flag is true for a menu highlight only; drawn strokes pass false
  // whatever tool made them. The text becomes UTF-16 because stroke ranges index into that form.
  h.marks = [this](const std::string& block, const std::string& text) {
    std::vector<app::PassageMark> out;
    for (const auto& m : s().lessonMarks)
      if (m.anchor == block) out.push_back({m.mark == app::TutorMarkKind::highlight, m.phrase});
    for (const auto& m : drawnMarks(ink_->strokes(), block, app::utf16(text))) out.push_back({false, m.phrase});
    return out;
  };
  h.sendPassage = [this](const std::string& b, const std::vector<app::MarginNote>& n,
                         const std::vector<app::PassageMark>& m, const std::string& para, const std::string& sel) {
    s().sendPassageContext(b, n, m, para, sel);
  };
  h.clearTutorMarks = [this] { s().clearTutorMarks(); };
  h.markPassageAsk = [this] { s().ruvoMarkPassageAsk(); };
  h.sendText = [this](const std::string& t) { s().ruvoSendText(t); };
  h.setPanelOpen = [this](bool open) {
    if (mounted()) setState([this, open] { ruvoOpen_ = open; });
  };
  h.pausePlayer = [this] {
    // The narration and its player are looked up on each call, since either may be absent; then
    // the request does nothing.
    if (narration_ && narration_->player()) narration_->player()->pause();
  };
  h.resumeAtBeat = [this](std::optional<std::string> beat) {
    if (narration_ && narration_->player()) narration_->player()->resumeAtBeat(beat);
  };
  h.sendBeatCheck = [this](const app::DremaBeatCheck& c) { s().ruvoSendBeatCheck(c); };
  h.awaitAgentIdle = [this](async::Millis grace) { return s().awaitAgentIdle(grace); };
  h.micOpen = [this] { return s().micOpen; };
  h.toggleMic = [this] { s().ruvoToggleMic(); };
  h.checkResult = [this] { return s().beatCheck; };
  h.clearCheckResult = [this] { s().beatCheck.reset(); };
  h.speaking = [this] { return s().ruvoSpeaking; };
  tutor_ = std::make_unique<LessonTutor>(std::move(h), sched);
}

// The block's text as currently laid out, in UTF-8. A block that is not found or has no paragraph
// gives an empty string.
std::string LessonCanvasState::paragraphText(const std::string& block) {
  auto para = geometry().paragraphOf(block);
  if (!para || !para->paragraph) return "";
  return utf8Of(para->paragraph->plainText());
}

// Reads the handwriting around a block, one side at a time in the order left, over, right. The
// block id is taken by value because the coroutine outlives the caller's argument. The groups hold
// copies of the strokes, so drawing during a wait does not disturb the loop; a side that reads as
// empty is left out.
async::Task<std::vector<app::MarginNote>> LessonCanvasState::marginNotes(std::string block) {
  std::vector<app::MarginNote> notes;
  auto rect = geometry().blockPageRect(block);
  if (!rect) co_return notes;
  for (auto& group : marginGroups(ink_->strokes(), block, *rect)) {
    std::string text = co_await s().readInkText(group.strokes).guardedBy(liveness());
    if (!text.empty()) notes.push_back({group.side, text});
  }
  co_return notes;
}

// Builds the menu for a text selection. Blank text or a lesson without a document gives no items;
// text that matches no block can be asked about but not marked, since a mark needs a block to hang
// on.
std::vector<ui::MenuItem> LessonCanvasState::selectionMenu(const std::string& raw) {
  std::vector<ui::MenuItem> items;
  std::string text = raw;
  // For " word\n" a is 1 and b is 4, so four characters are kept. All-blank text gives npos for
  // both, which the next line has to catch before substr.
  size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
  text = a == std::string::npos ? "" : text.substr(a, b - a + 1);
  if (text.empty() || !hasDocument()) return items;
  std::optional<std::string> block = blockIdContaining(*p().document, text);
  items.push_back({"Ask about this", [this, block, text] {
                     keep(tutor_->askPassage(block.value_or(""), text));
                   }});
  if (!block) return items;
  for (app::TutorMarkKind kind : {app::TutorMarkKind::highlight, app::TutorMarkKind::underline}) {
    app::StudentMark mark{*block, kind, text};
    // Compares the whole mark: block, kind and exact phrase. A selection that only overlaps an
    // existing mark is therefore offered as a new one.
    bool there = std::find(s().lessonMarks.begin(), s().lessonMarks.end(), mark) != s().lessonMarks.end();
    items.push_back({markLabel(kind == app::TutorMarkKind::highlight, there), [this, mark] {
                       selection_->clear();
                       keep(s().toggleLessonMark(mark));
                     }});
  }
  return items;
}

// Selects a figure and tells the tutor about it. An empty id clears the selection and sends
// nothing; without a connection the selection still changes on screen.
void LessonCanvasState::selectImage(const std::string& id, const std::string& caption) {
  setState([this, id] { selectedBlock_ = id.empty() ? std::nullopt : std::optional<std::string>(id); });
  if (id.empty() || !s().ruvoConnected) return;
  tutor_->publishAnchor(id);
  // A figure without a caption is sent as the picture shown.
  std::optional<std::vector<uint8_t>> png;
  if (app::trimmed(caption).empty()) {
    auto key = imageKeys_.find(id);
    // When no key is known for the figure, png stays empty and the context is sent without a
    // picture.
    if (key != imageKeys_.end()) png = pictureAt(context().node(), key->second);
  }
  s().sendFigureContext(id, caption, png);
}

void LessonCanvasState::selectExperiment(const std::string& id) {
  // A send still waiting belongs to the earlier selection, so its timer goes before the new one is
  // made and sent at once.
  experimentTimer_.reset();
  setState([this, id] { selectedBlock_ = id.empty() ? std::nullopt : std::optional<std::string>(id); });
  if (!id.empty()) sendExperiment(id);
}

// Each change to the selected experiment replaces the timer, so one send follows 600 ms after the
// last change: changes at 0, 200 and 500 ms give a send at 1100. Changes in an experiment that is
// not selected are ignored.
void LessonCanvasState::experimentChanged(const std::string& id) {
  if (selectedBlock_ != id) return;
  experimentTimer_ = std::make_unique<async::Timer>(root().scheduler());
  experimentTimer_->start(async::Millis(600), guarded([this, id] { sendExperiment(id); }));
}

// Takes the snapshot at the time of sending, so a delayed send carries the latest settings. The
// view is looked up first, and the anchor is published only once it is found, so a missing view
// changes nothing for the tutor.
void LessonCanvasState::sendExperiment(const std::string& id) {
  if (!mounted() || !s().ruvoConnected) return;
  auto key = experimentKeys_.find(id);
  if (key == experimentKeys_.end()) return;
  experiments::WrenExperimentViewState* view = experimentViewState(&context().node(), key->second);
  if (!view) return;
  tutor_->publishAnchor(id);
  experiments::ExperimentSnapshot shot = view->snapshot();
  app::ExperimentContext sent{shot.title, {}};
  for (const auto& setting : shot.settings)
    sent.controls.push_back({setting.control.label, setting.reading(), setting.range()});
  s().sendExperimentContext(id, sent);
}

// Wraps a callback so that it does nothing once this object is gone. Timers and frame callbacks
// can fire after that, and their captured this would then dangle.
template <class F>
std::function<void()> LessonCanvasState::guarded(F f) {
  return [alive = liveness(), f = std::move(f)]() mutable {
    if (!alive.expired()) f();
  };
}

// Holds running tasks for the life of the screen. Finished ones are swept on each call, so the
// list does not grow with every question or mark, and a task that is already done is not stored.
void LessonCanvasState::keep(async::Task<void> t) {
  std::erase_if(tasks_, [](const async::Task<void>& x) { return x.done(); });
  if (!t.done()) tasks_.push_back(std::move(t));
}

}  // namespace plumo::desk::lesson_canvas
