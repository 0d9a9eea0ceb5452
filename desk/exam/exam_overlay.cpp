/*
 * Draws the exam page from a LiveExam that its state object owns. User actions go into LiveExam,
 * whose changed hook leads back to refresh(); that rebuilds the page and, through a shared pulse,
 * the answer sheet when it is open in the overlay layer. The app state's listener takes the same
 * path. Without an app state no LiveExam is made and the page is an empty box, so initState,
 * dispose and build test that pointer before they use either one.
 */
#include "desk/exam/exam_overlay.h"

#include <algorithm>
#include <utility>

#include "app/log/log.h"
#include "app/state/app_state.h"
#include "base/text/trim.h"
#include "canvas/painting/ink_program.h"
#include "desk/exam/exam_elements.h"
#include "desk/exam/live_exam.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_slip.h"
#include "desk/exam/scratch_pad.h"
#include "desk/tokens/desk_tokens.h"
#include "tutor/marks/phrase_range.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/selection_area.h"
#include "ui/text.h"

namespace plumo::desk {

namespace {

using ui::El;

// Content the overlay layer builds once that rebuilds each time its owner pulses it: the answer
// sheet in the bottom sheet follows the page's answers, submission and grade this way.
struct SheetPulse {
  // Set while a LiveContentState is mounted and empty otherwise, so test it before calling.
  std::function<void()> rebuild;
};

class LiveContentElement : public ui::StatefulElement {
 public:
  LiveContentElement(std::shared_ptr<SheetPulse> pulse, std::function<El()> content)
      : pulse(std::move(pulse)), content(std::move(content)) {}
  std::unique_ptr<ui::State> createState() const override;
  std::shared_ptr<SheetPulse> pulse;
  // Runs again on every build, so it should read current values from its owner instead of
  // capturing them when the sheet opens.
  std::function<El()> content;
};

class LiveContentState : public ui::State {
 public:
  void initState() override {
    // The callback holds a bare pointer to this state, which is why dispose() has to clear it: the
    // pulse is shared with the page and can outlive the sheet.
    element<LiveContentElement>().pulse->rebuild = [this] { setState(); };
  }
  void dispose() override { element<LiveContentElement>().pulse->rebuild = nullptr; }
  El build(ui::BuildContext&) override { return element<LiveContentElement>().content(); }
};

// Defined down here because make_unique needs the complete LiveContentState.
std::unique_ptr<ui::State> LiveContentElement::createState() const { return std::make_unique<LiveContentState>(); }

class ExamElement : public ui::StatefulElement {
 public:
  explicit ExamElement(ExamOverlayProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  ExamOverlayProps p_;
};

class ExamState : public ui::State {
 public:
  const ExamOverlayProps& p() const { return element<ExamElement>().p_; }
  // Dereferences the state pointer, so callers must know it is not null. The null checks in
  // initState, dispose and build come first for that reason.
  app::AppState& s() const { return *p().state; }
  const app::MockPalette& pal() const { return *p().palette; }

  void initState() override {
    // The controllers are made before the null check below, and live as long as the page, so
    // scroll and selection carry over from one build to the next.
    scroll_ = std::make_shared<ui::ScrollController>(root().scheduler());
    selection_ = std::make_shared<ui::SelectionController>();
    // A missing brush shader leaves ink on the outline route.
    try {
      shader_ = canvas::prepareInkProgram();
    } catch (const std::exception& e) {
      app::printLine(std::string("[Exam] brush shader unavailable: ") + e.what());
    }
    if (!p().state) return;
    // The hooks capture this page directly. That holds because the page owns exam_, whose
    // destructor stops the clock that could still call them.
    exam_ = std::make_unique<LiveExam>(s(), root().scheduler(),
                                       LiveExam::Hooks{.changed = [this] { refresh(); },
                                                       .message = [this](const std::string& m) {
                                                         if (mounted()) root().overlays().showSnackBar(m, async::Millis(4000));
                                                       },
                                                       .graded = [this](const app::DremaGradeResult& r, int missed) {
                                                         showResult(r, missed);
                                                       }});
    // The listener also captures this page, so its id is kept for dispose() to remove it.
    listener_ = s().addListener([this] { refresh(); });
    exam_->start();
    // Put off until after the frame, so the brush change and the question load do not run while
    // the page is still being mounted. The page may be gone by then, hence the liveness token,
    // tested before any member is touched.
    root().afterFrame([this, alive = liveness()] {
      if (alive.expired()) return;
      // Changes the tool on a copy of the brush, so its other settings are passed back as they
      // were.
      app::BrushConfig b = s().brush;
      b.tool = app::BrushTool::pan;
      s().setBrush(b);
      keep(s().loadExamQuestions());
    });
  }

  // Takes down what initState set up. The closer is swapped out of closeSheet_ before it is
  // called, so nothing that runs during the close can call it a second time.
  void dispose() override {
    // The sheet's content reads this page: it goes with it.
    if (auto close = std::exchange(closeSheet_, nullptr)) close({});
    if (!p().state) return;
    // The listener goes before leave(), which may start a last save, so a notification from that
    // save does not come back to a page being torn down.
    s().removeListener(listener_);
    exam_->leave();
  }

  // Redraws both places that show the exam. setState() covers the page alone; the bottom sheet
  // lives in the overlay layer and needs its own pulse. Calls that arrive after unmounting do
  // nothing.
  void refresh() {
    if (!mounted()) return;
    setState();
    if (sheetPulse_->rebuild) sheetPulse_->rebuild();
  }

  // Holds on to unfinished tasks, since nothing else here owns them after the call. Finished ones
  // are swept out at the next call, so the list does not keep growing with completed work.
  void keep(async::Task<void> t) {
    std::erase_if(tasks_, [](const async::Task<void>& r) { return r.done(); });
    if (!t.done()) tasks_.push_back(std::move(t));
  }

  El build(ui::BuildContext&) override {
    if (!p().state) return ui::box({});
    // Must come before anything reads the exam: sync() resets the index when the question list has
    // changed and restores stored answers for newly seen questions.
    exam_->sync();
    // Loading, a failed load and an empty bank all end up here and are told apart by the values
    // passed on. Past this branch there is at least one question, which questionArea() and
    // roughPanel() rely on when they dereference current().
    if (exam_->questions().empty()) {
      return ui::box({.padding = ui::Insets::all(24),
                      .child = examStatus({.palette = &pal(), .onExit = p().onClose,
                                           .loading = s().examQuestionsLoading, .error = s().examQuestionsError,
                                           .onRetry = [this] { keep(s().reloadExamQuestions(exam_->subject())); },
                                           .onSignIn = [this] { if (p().onSignIn) p().onSignIn(exam_->subject()); },
                                           .subjects = exam_->subjects(),
                                           .selected = exam_->subject(),
                                           .onSelect = [this](std::optional<std::string> v) { exam_->setSubject(v); }})});
    }
    ui::Size view = root().viewSize();
    bool wide = isWideExamPage(view.width);
    std::vector<El> column{header(wide)};
    // The filter appears from four subjects up. Its choice goes to setSubject(), which reloads the
    // questions.
    if (exam_->subjects().size() > 3)
      column.push_back(subjectFilter(pal(), exam_->subjects(), exam_->subject(),
                                     [this](std::optional<std::string> v) { exam_->setSubject(v); }));
    El questionColumn = questionArea();
    El body;
    // An open rough page takes precedence over the wide layout, so the fixed answer sheet gives up
    // its place to the pad.
    if (roughOpen_) {
      // The pad goes along the longer side: a 1200 by 800 view puts it beside the question, an 800
      // by 1200 view below it. A square view counts as side by side.
      bool across = view.width >= view.height;
      body = across ? ui::row({ui::expanded(questionColumn), ui::sized(16, NAN), ui::expanded(roughPanel())}, 0,
                              ui::MainAlign::start, ui::CrossAlign::stretch)
                    : ui::column({ui::expanded(questionColumn), ui::sized(NAN, 16), ui::expanded(roughPanel())}, 0,
                                 ui::MainAlign::start, ui::CrossAlign::stretch);
    } else if (wide) {
      body = ui::row({ui::expanded(questionColumn), ui::sized(24, NAN), ui::sized(300, NAN, sheet(true))}, 0,
                     ui::MainAlign::start, ui::CrossAlign::stretch);
    } else {
      body = questionColumn;
    }
    column.push_back(ui::expanded(body));
    El page = ui::box({.padding = {40, 20, 40, 20},
                       .child = ui::column(std::move(column), 14, ui::MainAlign::start, ui::CrossAlign::stretch)});
    // The tools come last in the stack so that they lie over the page content in the corner.
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                    .children = {page, ui::positioned({.right = 24, .bottom = 24, .child = tools()})}});
  }

  El header(bool wide) {
    std::vector<El> row{exitDot(pal(), p().onClose), ui::sized(12, NAN),
                        ui::expanded(ui::column({eyebrow("Practice paper · PYQ bank", pal()),
                                                 ui::richText({.text = "Question paper", .style = examStyle(pal().ink, 20, 700), .maxLines = 1})},
                                                4))};
    // The button opens the bottom sheet, so it is left out where build() already shows the sheet
    // at the side, and also while the rough page is open.
    if (!wide && !roughOpen_) {
      row.push_back(sheetButton(pal(), exam_->answeredCount(), static_cast<int>(exam_->questions().size()),
                                [this] { openSheet(); }));
      row.push_back(ui::sized(10, NAN));
    }
    // A review has no running clock, because start() leaves it off, so a badge takes the timer's
    // place.
    row.push_back(exam_->reviewing() ? reviewingBadge(pal()) : timerPill(pal(), clockText(exam_->secondsLeft())));
    return ui::row(std::move(row), 0, ui::MainAlign::start, ui::CrossAlign::center);
  }

  // Builds the sheet fixed at the side of a wide page. It is made anew with the page, so unlike
  // the bottom sheet it needs no pulse, and a jump has nothing to close.
  El sheet(bool fills) {
    return answerSheet({.palette = &pal(), .statuses = exam_->statuses(), .current = exam_->index(),
                        .onJump = [this](int i) { exam_->go(i); }, .onSubmit = [this] { keep(exam_->submit()); },
                        .submitting = exam_->submitting(), .graded = exam_->result().has_value(), .fills = fills});
  }

  // Opens the answer sheet over a narrow page. The height limit is taken once, at opening: a view
  // 1000 high allows 720, and longer content scrolls inside it.
  void openSheet() {
    double maxH = root().viewSize().height * 0.72;
    keep(sheetOpen(root().overlays().showBottomSheet([this, maxH](ui::Closer close) {
      // Kept so that dispose() can close a sheet that is still open; sheetOpen() clears it after
      // an ordinary close.
      closeSheet_ = close;
      El live = std::make_shared<LiveContentElement>(sheetPulse_, [this, close] {
        return answerSheet({.palette = &pal(), .statuses = exam_->statuses(), .current = exam_->index(),
                            .onJump = [this, close](int i) {
                              // Goes to the question first and closes afterwards, so the page
                              // behind is already on the chosen question when the sheet leaves.
                              exam_->go(i);
                              close({});
                            },
                            .onSubmit = [this] { keep(exam_->submit()); }, .submitting = exam_->submitting(),
                            .graded = exam_->result().has_value()});
      });
      return ui::box({.maxHeight = maxH, .child = ui::scrollView({.child = std::move(live)})});
    })));
  }

  // Forgets the sheet's closer once it has closed.
  async::Task<void> sheetOpen(async::Task<std::any> shown) {
    (void)co_await std::move(shown).guardedBy(liveness());
    // The wait is guarded by this page's liveness, because this line writes to a member.
    closeSheet_ = nullptr;
  }

  // Stacks the ink layer over the scrolling slip. Both get the same scroll controller and the same
  // block keys, which lets ink and text refer to the same blocks and offset. Needs a current
  // question, which build() has made sure of.
  El questionArea() {
    const app::DremaQuestion& q = *exam_->current();
    int64_t id = q.id;
    bool graded = exam_->result().has_value();
    QuestionSlipProps slip{.palette = &pal(), .vm = QuestionVM::of(q, exam_->index()), .questionId = id,
                           .blockKeys = &blockKeys_, .selected = exam_->answerOf(id),
                           .skipped = exam_->statusOf(id) == QStatus::skipped,
                           .onSelect = [this](int i) { exam_->select(i); }, .graded = graded,
                           .correctIndex = exam_->correctIndexOf(id)};
    El slipEl = questionSlip(std::move(slip));
    El selectable = ui::selectionArea({.child = slipEl, .controller = selection_,
                                       .onChanged = [this](const std::string& t) { selectedText_ = t; },
                                       .menuItems = [this](const std::string& t) { return selectionMenu(t); }});
    // While underlining, the slip takes no pointer input, so a stroke cannot start a text
    // selection. The same flag goes to the scroll view and the ink layer, so the three change mode
    // together.
    if (underlining_) selectable = ui::ignorePointer(selectable);
    El scroll = ui::scrollView({.controller = scroll_, .child = ui::box({.padding = {0, 0, 0, 24}, .child = selectable}),
                                .ownerScrolls = underlining_});
    // The lookups return null for a question without ink or marks, which becomes an empty list
    // here.
    QuestionInkLayerProps ink{.annotations = exam_->annotsOf(id) ? *exam_->annotsOf(id) : std::vector<QuestionAnnot>{},
                              .studentMarks = exam_->marksOf(id) ? *exam_->marksOf(id) : std::vector<app::StudentMark>{},
                              .blockKeys = &blockKeys_, .shader = shader_, .enabled = underlining_,
                              .onAnnot = [this](QuestionAnnot a) { exam_->commitInk(std::move(a)); },
                              .brush = {.tool = app::BrushTool::pen, .size = app::BrushSize::medium, .color = 0xFF0D0D0D},
                              .scrollController = scroll_};
    // The index in the key gives each question its own ink layer, so a half-drawn stroke or other
    // layer state does not carry over to the next question.
    El inkLayer = ui::keyed("ink-" + std::to_string(exam_->index()), questionInkLayer(std::move(ink)));
    El area = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = {scroll, inkLayer}});
    int n = static_cast<int>(exam_->questions().size());
    int i = exam_->index();
    // With ten questions, index 9 is the last: it gets no Next handler, and gets Submit unless
    // this is a review. Index 0 gets no Previous handler.
    bool last = i == n - 1;
    ExamNavProps nav{.palette = &pal(), .onSkip = [this] { exam_->skip(); }, .last = last};
    if (i > 0) nav.onPrevious = [this] { exam_->previous(); };
    if (!last) nav.onNext = [this] { exam_->next(); };
    if (last && !exam_->reviewing()) nav.onSubmit = [this] { keep(exam_->submit()); };
    return ui::column({ui::expanded(area),
                       ui::text("Underline the paper with ✎, or open a Rough page to work it out", examStyle(pal().inkMuted, 12)),
                       examNav(std::move(nav))},
                      10, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Finds the block a phrase belongs to by searching the first paragraph of each keyed block, and
  // returns the first match. Both sides are converted to UTF-16 for the search. A selection
  // running across two blocks is found in neither, so it yields nothing.
  std::optional<std::string> anchorContaining(const std::string& phrase) const {
    if (phrase.empty()) return std::nullopt;
    std::u16string p16 = app::utf16(phrase);
    for (const auto& [id, key] : blockKeys_) {
      auto para = key.firstTextParagraph();
      if (para && app::rangeOfPhrase(app::utf16(para->text.text), p16)) return id;
    }
    return std::nullopt;
  }

  // An empty list means there is nothing to offer: the exam is read-only, or the selection is
  // blank or fits no single block.
  std::vector<ui::MenuItem> selectionMenu(const std::string& text) {
    std::vector<ui::MenuItem> items;
    if (exam_->readOnly()) return items;
    std::string phrase = plumo::trimmed(text);
    auto anchor = anchorContaining(phrase);
    if (!anchor) return items;
    for (app::TutorMarkKind kind : {app::TutorMarkKind::highlight, app::TutorMarkKind::underline}) {
      // Block, kind and phrase together identify a mark, so a highlight and an underline on the
      // same words are switched on and off independently.
      app::StudentMark m{*anchor, kind, phrase};
      std::string word = kind == app::TutorMarkKind::highlight ? "highlight" : "underline";
      // An existing mark gives "Remove highlight"; otherwise the first letter is raised to give
      // "Highlight".
      std::string label = exam_->hasMark(m) ? "Remove " + word : std::string(1, static_cast<char>(std::toupper(word[0]))) + word.substr(1);
      items.push_back({.label = label, .onSelected = [this, m] {
                         // The selection is cleared before the mark changes, so it does not stay
                         // drawn over the new mark. The mark is captured by value because the menu
                         // outlives this loop.
                         selection_->clear();
                         exam_->toggleMark(m);
                       }});
    }
    return items;
  }

  El roughPanel() {
    const app::DremaQuestion& q = *exam_->current();
    // Stays unset for a question with no stored rough work, as distinct from an empty list.
    std::optional<app::StrokeList> initial;
    if (auto* r = exam_->roughOf(q.id)) {
      initial.emplace();
      for (const auto& st : *r) initial->push_back(app::makeStroke(st));
    }
    // Keyed by index like the ink layer, so changing question creates a new pad that starts from
    // that question's strokes.
    El pad = ui::keyed("rough_" + std::to_string(exam_->index()),
                       scratchPad({.palette = &pal(), .state = &s(), .contextText = q.questionText, .paper = true,
                                   .initialStrokes = std::move(initial),
                                   .onChanged = [this](const app::StrokeList& list) {
                                     // The pad reports its whole list on a change. The strokes are
                                     // copied out by value, so the exam's record does not share
                                     // them with the pad, and setRough() replaces the earlier
                                     // record.
                                     std::vector<app::CommittedStroke> now;
                                     for (const auto& st : list) now.push_back(*st);
                                     exam_->setRough(std::move(now));
                                   }}));
    El close = tapTarget(deskIcon(DeskIcon::close, 18, pal().ink), [this] { setState([this] { roughOpen_ = false; }); });
    return glassPane({.palette = &pal(),
                      .child = ui::column({ui::row({ui::expanded(ui::text("Rough page", examStyle(pal().ink, 15, 700))), close}),
                                           ui::expanded(pad)},
                                          10, ui::MainAlign::start, ui::CrossAlign::stretch),
                      .fill = true});
  }

  El tools() {
    std::vector<El> col;
    if (exam_->reviewing())
      col.push_back(toolButton(pal(), DeskIcon::chat, "Discuss with Ruvo", [this] { discuss(); }, false));
    const auto* a = exam_->current() ? exam_->annotsOf(exam_->current()->id) : nullptr;
    // Undo needs both underlining mode and ink to remove. The list can exist and be empty after
    // earlier undos, so both are tested.
    if (underlining_ && a && !a->empty()) col.push_back(toolButton(pal(), DeskIcon::back, "Undo", [this] { exam_->undoInk(); }, false));
    col.push_back(toolButton(pal(), DeskIcon::pen, underlining_ ? "Done marking" : "Underline",
                             [this] { setState([this] { underlining_ = !underlining_; }); }, underlining_));
    col.push_back(toolButton(pal(), DeskIcon::pencil, roughOpen_ ? "Hide rough" : "Rough page",
                             [this] { setState([this] { roughOpen_ = !roughOpen_; }); }, roughOpen_));
    return ui::column(std::move(col), 10);
  }

  void discuss() {
    if (!exam_->result()) return;
    // Passing true hands over the full question list when nothing was missed, so a perfect paper
    // can still be discussed. The coach is given its questions before the shell opens it.
    s().startCoachFromMock(exam_->missedQuestions(true));
    if (p().onOpenCoach) p().onOpenCoach();
  }

  // Called through the graded hook once a submission is scored. The result and count are captured
  // by value because the dialog stays up after this call returns.
  void showResult(const app::DremaGradeResult& r, int missed) {
    if (!mounted()) return;
    auto task = root().overlays().showDialog(
        [this, r, missed](ui::Closer close) {
          // Left empty when nothing was missed, so the dialog gets no study action to run.
          std::function<void()> study;
          if (missed > 0)
            study = [this, close] {
              s().startCoachFromMock(exam_->missedQuestions(false));
              close({});
              if (p().onOpenCoach) p().onOpenCoach();
            };
          return resultDialog(pal(), r, missed, study, [close] { close({}); });
        },
        {.barrierColor = 0x66000000});
    (void)task;
  }

  // Stays null when the page has no app state.
  std::unique_ptr<LiveExam> exam_;
  std::shared_ptr<ui::ScrollController> scroll_;
  std::shared_ptr<ui::SelectionController> selection_;
  std::shared_ptr<const canvas::InkProgram> shader_;
  // Handed by pointer to the slip and the ink layer and read by anchorContaining(), so it belongs
  // to the page and not to a single build.
  ui::NodeKeyMap blockKeys_;
  std::string selectedText_;
  bool underlining_ = false;
  bool roughOpen_ = false;
  int listener_ = 0;
  // Created with the page and reused for each sheet opened, so refresh() can dereference it
  // without a null test.
  std::shared_ptr<SheetPulse> sheetPulse_ = std::make_shared<SheetPulse>();
  // Holds a closer only from the opening of the bottom sheet until it closes.
  ui::Closer closeSheet_;
  std::vector<async::Task<void>> tasks_;
};

std::unique_ptr<ui::State> ExamElement::createState() const { return std::make_unique<ExamState>(); }

}  // namespace

ui::El examOverlay(ExamOverlayProps p) { return std::make_shared<ExamElement>(std::move(p)); }

}  // namespace plumo::desk
