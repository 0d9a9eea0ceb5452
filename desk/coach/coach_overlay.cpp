/*
 * Builds the coach's screen: a scrolling question page that can be drawn on, a floating band with
 * the answer controls and tools, and the status and summary screens around the session. The first
 * build that has questions creates the CoachController and the CoachTutorLink; after that, changes
 * in the controller or the AppState cause rebuilds. lockIn commits the answer and grade later
 * files the verdict under the question's id, while advance moves on or ends in the summary.
 * Callbacks that may run late check liveness(), and dispose puts back the tutor surface that
 * initState replaced.
 */
#include "desk/coach/coach_overlay.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/log/log.h"
#include "app/state/app_state.h"
#include "tutor/panel/ai_panel.h"
#include "tutor/panel/panel_hub.h"
#include "canvas/page/hub_model.h"
#include "base/async/worker.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/page_painter.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/widgets/dock_layout.h"
#include "canvas/widgets/whiteboard_overlay.h"
#include "desk/coach/coach_controller.h"
#include "desk/coach/coach_texts.h"
#include "desk/coach/coach_tutor.h"
#include "desk/exam/question_chooser.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_slip.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/selection_area.h"
#include "ui/strokes.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::desk {

using ui::El;

namespace {

constexpr ui::Color kHeaderRight = 0xFF6A7286;
constexpr ui::Color kNotQuite = 0xFFC2536A;

// `top` laid over the opaque `base`.
ui::Color over(ui::Color top, ui::Color base) {
  double a = top.a();
  // Blends one channel and rounds it: black at a = 0.5 over white gives 127.5, stored as 128. The
  // result is fully opaque whatever the two alphas were.
  auto mix = [a](double t, double b) { return static_cast<uint32_t>(std::lround((t * a + b * (1 - a)) * 255)); };
  return ui::Color(0xFF000000u | mix(top.r(), base.r()) << 16 | mix(top.g(), base.g()) << 8 | mix(top.b(), base.b()));
}

// Decides whether the page is drawn on or read: with these tools the question's text ignores the
// pointer and a drag makes ink, with others the text can be selected and the options tapped.
bool inkTool(app::BrushTool t) {
  return t == app::BrushTool::pen || t == app::BrushTool::pencil || t == app::BrushTool::highlighter ||
         t == app::BrushTool::eraser;
}

// The few glyphs the coach needs beyond the desk's icons, drawn with plain strokes.
enum class Glyph { lock, hourglass, bulb, info, forum, undo, list };

// The shapes are laid out on a 24-unit grid and scaled to the box, line width included: at 20 px a
// unit is 0.83 px and the 2-unit line about 1.7 px. The painter runs after this function has
// returned, hence the captures by value.
El glyph(Glyph g, double size, ui::Color color) {
  return ui::box({.width = size, .height = size, .child = ui::customPaint({.painter = [g, color](cairo_t* cr, ui::Size s) {
    double u = s.width / 24;
    cairo_save(cr);
    cairo_scale(cr, u, u);
    color.apply(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (g) {
      case Glyph::lock:
        cairo_rectangle(cr, 5, 11, 14, 10);
        // The body is filled first, which also clears the path, so the shackle added next is
        // stroked and not filled.
        cairo_fill(cr);
        ui::strokes::arc(cr, 12, 10, 4.5, M_PI, 2 * M_PI);
        ui::strokes::segments(cr, {{7.5, 10, 7.5, 11}, {16.5, 10, 16.5, 11}});
        cairo_stroke(cr);
        break;
      case Glyph::hourglass:
        // The points run along the top, diagonally down and along the bottom; closing the path
        // adds the second diagonal, which crosses the first.
        ui::strokes::polyline(cr, {{6, 3}, {18, 3}, {6, 21}, {18, 21}});
        cairo_close_path(cr);
        cairo_stroke(cr);
        break;
      case Glyph::bulb:
        ui::strokes::ring(cr, 12, 10, 6);
        cairo_stroke(cr);
        ui::strokes::segments(cr, {{9, 19, 15, 19}, {10, 22, 14, 22}});
        cairo_stroke(cr);
        break;
      case Glyph::info:
        ui::strokes::ring(cr, 12, 12, 9);
        // The second segment is a tenth of a unit long; the round caps turn it into the dot of the
        // i.
        ui::strokes::segments(cr, {{12, 11, 12, 17}, {12, 7.5, 12, 7.6}});
        cairo_stroke(cr);
        break;
      case Glyph::forum:
        cairo_rectangle(cr, 3, 4, 13, 9);
        ui::strokes::polyline(cr, {{8, 16}, {21, 16}, {21, 8}});
        cairo_stroke(cr);
        break;
      case Glyph::undo:
        // The half circle bulges to the right from (13, 7), where the straight segment takes over
        // and leads to the arrowhead at (6, 7).
        ui::strokes::arc(cr, 13, 13, 6, -M_PI / 2, M_PI / 2);
        ui::strokes::segments(cr, {{13, 7, 6, 7}});
        ui::strokes::polyline(cr, {{9, 4}, {6, 7}, {9, 10}});
        cairo_stroke(cr);
        break;
      case Glyph::list:
        // Each row is a one-unit dash, serving as the bullet, and a long line.
        for (double y : {7.0, 12.0, 17.0}) ui::strokes::segments(cr, {{4, y, 5, y}, {9, y, 20, y}});
        cairo_stroke(cr);
        break;
    }
    cairo_restore(cr);
  }})});
}

// A 44-pixel wash circle holding a 22-pixel icon.
El roundIcon(const app::MockPalette& pal, El icon, const std::string& label, std::function<void()> onTap) {
  return tapTarget(ui::box({.width = 44, .height = 44, .decoration = {.color = pal.wash, .circle = true},
                            .semanticRole = "button", .semanticLabel = label, .child = ui::center(std::move(icon))}),
                   std::move(onTap));
}

// Selection shows in the weight, fill and border, and also in the semantic role, so it does not
// rest on colour alone.
El chip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap) {
  ui::TextStyle st = styled(labelStyle(), pal.ink);
  st.weight = selected ? 700 : 600;
  ui::Decoration d = selected ? ui::Decoration{.color = pal.accent.withOpacity(pal.isDark ? 0.24 : 0.16),
                                               .borderColor = pal.accent, .borderWidth = 1.6, .radius = 20}
                              : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 20};
  return tapTarget(ui::box({.padding = {14, 9, 14, 9}, .decoration = d,
                            .semanticRole = selected ? "button selected" : "button", .semanticLabel = label,
                            .child = ui::text(label, st)}),
                   std::move(onTap));
}

El floatingBar(const app::MockPalette& pal, El child) {
  // The translucent glass colour is flattened onto the paper colour, so ink and text scrolling
  // underneath do not show through the bar.
  ui::Color fill = over(pal.glass, pal.paper);
  return ui::box({.padding = {16, 14, 16, 14},
                  .decoration = {.color = fill, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 18,
                                 .shadow = ui::Shadow{.color = 0x22000000, .offset = {0, 1}, .blur = sigmaOfRadius(18)}},
                  .child = std::move(child)});
}

class CoachElement : public ui::StatefulElement {
 public:
  explicit CoachElement(CoachOverlayProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  CoachOverlayProps p_;
};

// Holds what lasts across rebuilds: the session's controller, the tutor link, the ink of the shown
// question, and the background tasks. With no AppState in the props it builds an empty box, and
// both initState and dispose leave early.
class CoachState : public ui::State {
 public:
  const CoachOverlayProps& p() const { return element<CoachElement>().p_; }
  app::AppState& s() const { return *p().state; }

  void initState() override {
    answer_ = std::make_shared<ui::TextFieldController>();
    selection_ = std::make_shared<ui::SelectionController>();
    scroll_ = std::make_shared<ui::ScrollController>(root().scheduler());
    if (!p().state) return;
    // 1. The tutor talks about this practice while the coach is open.
    savedSurface_ = s().ruvoSurface;
    // Gives for example "pyq:42" for an open paper with id 42. The surface saved just above is set
    // again in dispose, so it has to be read before this call.
    s().ruvoSurfaceQuietly(s().currentPaper ? "pyq:" + std::to_string(s().currentPaper->id) : std::string("pyq:quick"));
    // 2. The brush shader, in the background; until it is ready ink takes the outline route.
    keep(loadShader());
    listener_ = s().addListener([this] {
      if (mounted()) setState();
    });
    // 3. and 4. After the first frame: the page opens for reading, and questions are fetched
    // when nothing else supplies them.
    auto alive = liveness();
    const bool fetch = !paperHasQuestions() && s().coachMockQuestions.empty();
    // The coach may be closed before the frame ends, so the callback tests the liveness token
    // before touching any member. Whether to fetch was settled beforehand, from the state at
    // opening.
    root().afterFrame([this, alive, fetch] {
      if (alive.expired()) return;
      // A copy with the tool changed, so the brush's other settings survive.
      app::BrushConfig b = s().brush;
      b.tool = app::BrushTool::pan;
      s().setBrush(b);
      if (fetch) keep(s().loadCoachQuestions());
    });
  }

  // The link goes first, as it holds a reference to the controller and hooks into this object. The
  // listeners capture this and must be removed before it is destroyed.
  void dispose() override {
    if (link_) link_->dispose();
    if (controller_) controller_->removeListener(controllerListener_);
    if (!p().state) return;
    s().removeListener(listener_);
    // The callback below may run when this object is gone, so it takes copies of the pointer and
    // the surface and not this. It has no liveness test because the restoring has to happen after
    // closing; the AppState must still exist then.
    app::AppState* st = p().state;
    std::optional<std::string> surface = savedSurface_;
    root().afterFrame([st, surface] {
      st->hideWhiteboard();
      st->setRuvoSurface(surface);
    });
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    if (!p().state) return ui::box({});
    // Choosing the questions.
    bool fromPaper = paperHasQuestions();
    bool fromStart = !fromPaper && !s().coachMockQuestions.empty();
    // Loading, errors and an empty list matter just for fetched questions; a paper's own or
    // supplied ones go straight to the loop.
    if (!fromPaper && !fromStart &&
        (s().coachQuestionsLoading || s().coachError || s().coachQuestions.empty()))
      return scaffold(pal, statusSurface(pal));
    // Made once and kept, so the questions and progress survive later rebuilds even if the sources
    // in the AppState change.
    if (!controller_) makeController(fromPaper, fromStart);
    if (summary_) return scaffold(pal, summary(pal));
    El loop = loopSurface(pal);
    // Both steps need the result of layout: the scroll view has to have set its callback, and the
    // band has to have a size.
    root().afterFrame([this, alive = liveness()] {
      if (alive.expired()) return;
      followScroll();
      measureBand();
    });
    return loop;
  }

 private:
  // ---- questions and the controller ----
  bool paperHasQuestions() const { return s().currentPaper && !s().currentPaper->questions.empty(); }

  void makeController(bool fromPaper, bool fromStart) {
    if (fromPaper) {
      app::AppState* st = p().state;
      int64_t paperId = s().currentPaper->id;
      // Looks the attempt up at each use and does not keep a pointer to it. When the paper has
      // been closed or replaced by one with another id it returns null, and the controller then
      // writes to its own attempt, so answers don't land in the wrong paper.
      controller_ = std::make_unique<CoachController>(s().currentPaper->questions, [st, paperId]() -> app::PaperAttempt* {
        if (!st->currentPaper || st->currentPaper->id != paperId || !st->paperAttempt) return nullptr;
        return &*st->paperAttempt;
      });
    } else {
      controller_ = std::make_unique<CoachController>(fromStart ? s().coachMockQuestions : s().coachQuestions);
    }
    controllerListener_ = controller_->addListener([this] {
      if (mounted()) setState();
    });
    // The link reaches the screen through these hooks alone; they capture this, which is why
    // dispose shuts the link down before anything else.
    CoachTutorHooks h;
    h.shown = [this] { return mounted(); };
    // Returns a copy, so the link works on a snapshot of the ink.
    h.ink = [this] { return annots_; };
    h.pageRectOf = [this](const std::string& block) -> std::optional<app::Rect> {
      // The layer of the question the block belongs to: "q<id>" before the first "/".
      auto cut = block.find('/');
      // For a block such as "q7/a" the part before the slash is "q7", the same key inkLinkFor
      // builds. Without a slash, find gives npos and the whole string is the key.
      auto it = inkLinks_.find(block.substr(0, cut));
      if (it == inkLinks_.end() || !it->second->pageRectOf) return std::nullopt;
      return it->second->pageRectOf(block);
    };
    h.setConnecting = [this](bool on) { setState([this, on] { connecting_ = on; }); };
    h.openPanel = [this] { setState([this] { panel_ = true; }); };
    h.openTutor = p().onOpenTutor;
    h.snack = [this](const std::string& text) { root().overlays().showSnackBar(text, kCoachSnackTime); };
    link_ = std::make_unique<CoachTutorLink>(s(), *controller_, std::move(h), root().scheduler());
  }

  // One link per question, made on first use and shared from then on, so a rebuild hands the ink
  // layer the same object that the tutor's lookup finds.
  std::shared_ptr<QuestionInkLink> inkLinkFor(int64_t questionId) {
    auto& l = inkLinks_["q" + std::to_string(questionId)];
    if (!l) l = std::make_shared<QuestionInkLink>();
    return l;
  }

  // ---- faces ----
  El scaffold(const app::MockPalette& pal, El content) {
    // The back button starts at 16 and is 44 high, so it ends at 60, where the content begins.
    double top = 60;
    El body = ui::scrollView({.child = ui::align(ui::Alignment::topCenter(),
                                                 ui::maxWidth(560, ui::box({.padding = {20, top, 20, 24}, .child = std::move(content)})))});
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {body, ui::positioned({.left = 12, .top = 16,
                                           .child = roundIcon(pal, deskIcon(DeskIcon::back, 22, pal.ink), "Back", p().onClose)})}});
  }

  // Loading takes precedence over an error left from before. Retrying repeats the request with the
  // subject and topic held in the AppState, and sign-in is handed the same two.
  El statusSurface(const app::MockPalette& pal) {
    app::AppState* st = p().state;
    auto signIn = p().onSignIn;
    // Offline and sign-in read the block's own words, as every desk window does.
    return surfaceStatus(panelStatus({.palette = &pal,
                                      .kind = s().coachQuestionsLoading ? SurfaceStatusKind::loading
                                                                        : classifySurfaceError(s().coachError, true),
                                      .title = std::string(kCoachTitle),
                                      .message = std::string(kCoachMessage),
                                      .onSignIn = [signIn, st] { if (signIn) signIn(st->coachSubject, st->coachTopic); },
                                      .onRetry = [this, st] { keep(st->reloadCoachQuestions(st->coachSubject, st->coachTopic)); },
                                      .unboundedHeight = true}));
  }

  El summary(const app::MockPalette& pal) {
    // Counted from the attempt's records, so for an open paper the figures come from that paper's
    // attempt and not from this session alone.
    SessionCounts c = sessionCounts(controller_->attempt());
    std::vector<El> col{eyebrow(summaryEyebrow(c), pal), ui::sized(NAN, 8),
                        ui::text("Nice work.", styled(displayStyle(), pal.ink, 26)), ui::sized(NAN, 10),
                        ui::text(summaryLine(c), styled(bodyStyle(), pal.inkMuted))};
    if (c.skipped > 0) {
      col.push_back(ui::sized(NAN, 8));
      col.push_back(ui::text(summaryWaiting(c), styled(metaStyle(), pal.inkMuted)));
    }
    col.push_back(ui::sized(NAN, 20));
    col.push_back(highlighterButton({.label = "Done", .icon = DeskIcon::check, .onPressed = p().onClose, .palette = &pal}));
    return ui::column(std::move(col), 0, ui::MainAlign::start, ui::CrossAlign::start);
  }

  // ---- the loop ----
  El loopSurface(const app::MockPalette& pal) {
    // The order of the layers is the stacking order. The back and questions buttons come after the
    // tutor panel and the whiteboard and so stay on top of them, and the chooser covers
    // everything.
    ui::Size view = root().viewSize();
    // Width kept free on the right for the whiteboard. The page, header, band and chooser all
    // allow for it, so a change here moves them together. A square view passes as portrait.
    double inset = s().whiteboardInset(view.width <= view.height, view.width);
    double margin = coachMargin(view.width);
    std::vector<El> layers;
    layers.push_back(ui::keyed("coach-page", page(view, inset, margin)));
    // Header and band sit in boundaries of their own: a pen sample repaints neither their
    // shadows nor the toolkit's frosted glass.
    layers.push_back(ui::positioned({.left = margin, .top = 16, .right = inset + 20,
                                     .child = ui::repaintBoundary(header(view, inset, margin))}));
    // The key lets measureBand find this node after layout and read its real height.
    layers.push_back(ui::positioned({.left = margin, .right = 24 + inset, .bottom = 20,
                                     .child = ui::withNodeKey(bandKey_, ui::repaintBoundary(bottomBand(pal, view, inset, margin)))}));
    if (s().whiteboardVisible) {
      // Built the first time the whiteboard is shown, then reused for as long as the coach is
      // open.
      if (!notebookModel_) notebookModel_ = canvas::notebookModelFor(s());
      if (notebookModel_->whiteboard) {
        canvas::WhiteboardInputs board = notebookModel_->whiteboard();
        board.host = view;
        layers.push_back(ui::keyed("coach-whiteboard", ui::fill(canvas::whiteboardOverlay(std::move(board)))));
      }
    }
    if (!annots_.empty()) {
      El undo = ui::box({.width = 48, .height = 48,
                         .decoration = {.color = over(pal.glass, pal.paper), .borderColor = pal.glassEdge, .borderWidth = 1,
                                        .circle = true},
                         .semanticRole = "button", .semanticLabel = "Undo",
                         .child = ui::center(glyph(Glyph::undo, 20, pal.ink))});
      // The band sits 20 px above the bottom, so the extra 32 leaves a gap of 12: with a band of
      // 160 the button starts at 192, above the band's top at 180.
      layers.push_back(ui::positioned({.left = 20, .bottom = bandHeight_ + 32,
                                       .child = ui::tooltip("Undo", tapTarget(undo, [this] {
                                         setState([this] {
                                           // Tested again because the ink may have been cleared
                                           // between the build and the tap.
                                           if (!annots_.empty()) annots_.pop_back();
                                         });
                                       }))}));
    }
    if (panel_)
      layers.push_back(ui::fill(ui::keyed("coach-tutor", tutor::aiPanel({.hub = tutor::panelHubFor(s(), p().takePhoto),
                                                                         .onClose = [this] { setState([this] { panel_ = false; }); },
                                                                         .onOpenTutor = p().onOpenTutor}))));
    layers.push_back(ui::positioned(
        {.left = 12, .top = 16,
         .child = ui::repaintBoundary(ui::row({roundIcon(pal, deskIcon(DeskIcon::back, 22, pal.ink), "Back", p().onClose), ui::sized(10, NAN),
                           roundIcon(pal, glyph(Glyph::list, 22, pal.ink), "Questions",
                                     [this] { setState([this] { chooser_ = true; }); })}))}));
    if (chooser_) layers.push_back(ui::fill(chooser(inset)));
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
  }

  El header(ui::Size view, double inset, double margin) {
    // The same width the layer gets from its left and right offsets in loopSurface; it decides
    // whether the long caption fits.
    double width = view.width - margin - inset - 20;
    // Remembered so that scrolled() can tell whether the fade has changed since this build.
    double opacity = builtOpacity_ = headerOpacity();
    ui::TextStyle right = styled(metaStyle(), kHeaderRight);
    El row = ui::row({eyebrow(controller_->progressLabel(), app::lightPalette), ui::sized(12, NAN),
                      ui::expanded(ui::align(ui::Alignment::centerRight(),
                                             ui::richText({.text = width >= 420 ? "Learning mode · Ruvo" : "Ruvo", .style = right, .maxLines = 1}))) });
    // The header lies over the page, so it lets the pointer through to the ink and text below.
    return ui::ignorePointer(ui::opacity(opacity, row));
  }

  El page(ui::Size view, double inset, double margin) {
    const app::DremaQuestion& q = controller_->question();
    // This flag switches three things together: whether the text takes the pointer, whether the
    // ink layer is enabled, and who handles a drag. They have to agree, or a stroke would also
    // select text or scroll.
    const bool inkMode = inkTool(s().brush.tool);
    const bool revealed = controller_->phase() == CoachPhase::revealed;
    // existing() and not current(), so that merely showing a question does not make a record for
    // it.
    const app::QuestionAttempt* rec = controller_->attempt().existing(q.id);
    std::optional<int64_t> selected;
    // Once revealed, the mark comes from the record; before that, from the provisional pick. A
    // "don't know" gives -1 and a typed answer gives none, so neither highlights an option.
    if (revealed && rec) selected = rec->choice;
    if (!revealed && controller_->pickIndex()) selected = *controller_->pickIndex();
    // The slip and the ink layer get the same key maps, which is how ink is related to the blocks
    // and options under it. An unknown correct index is passed as -1.
    QuestionSlipProps sp{.palette = &app::lightPalette,
                         .vm = QuestionVM::of(q, controller_->index()),
                         .questionId = q.id,
                         .blockKeys = &blockKeys_,
                         .selected = selected,
                         .onSelect = [this, revealed](int i) {
                           if (!revealed) controller_->pick(i);
                         },
                         .graded = revealed,
                         .correctIndex = controller_->correctIndex().value_or(-1),
                         .optionKeys = &optionKeys_,
                         .bare = true};
    El slip = questionSlip(std::move(sp));
    El selectable = ui::selectionArea({.child = slip, .controller = selection_, .onChanged = [this](const std::string& t) {
                                         if (link_) link_->selectionChanged(t);
                                       }});
    if (inkMode) selectable = ui::ignorePointer(selectable);
    // The band covers bandHeight_ + 20 px at the bottom, so this padding lets the last line scroll
    // to 20 px above it. The right side stays clear of the whiteboard.
    El placedSlip = ui::box({.padding = {margin, 56, inset + 32, bandHeight_ + 40},
                             .child = ui::align(ui::Alignment::topLeft(), ui::box({.maxWidth = 720, .child = selectable}))});
    std::vector<app::TutorMark> marks;
    // The slash matters: "q1" would also match the marks of question 12, while "q1/" does not
    // match "q12/".
    const std::string prefix = "q" + std::to_string(q.id) + "/";
    for (const auto& m : s().tutorMarks)
      if (m.anchor.rfind(prefix, 0) == 0) marks.push_back(m);
    // The callbacks hold a copy of the question, so the context they schedule belongs to the
    // question that was drawn on. Their inner captures by reference rely on setState running its
    // function before it returns.
    El ink = questionInkLayer({.annotations = annots_,
                               .tutorMarks = std::move(marks),
                               .blockKeys = &blockKeys_,
                               .regionKeys = optionKeys_,
                               .shader = shader_,
                               .enabled = inkMode,
                               .onAnnot = [this, q](QuestionAnnot a) {
                                 setState([this, &a] { annots_.push_back(std::move(a)); });
                                 if (link_) link_->scheduleContext(q);
                               },
                               .onErase = [this, q](std::vector<QuestionAnnot> list) {
                                 setState([this, &list] { annots_ = std::move(list); });
                                 if (link_) link_->scheduleContext(q);
                               },
                               .brush = s().brush,
                               .scrollController = scroll_,
                               .underlineOnly = true,
                               .link = inkLinkFor(q.id)});
    app::BrushConfig brush = s().brush;
    auto shader = shader_;
    El paper = ui::ignorePointer(ui::customPaint({.painter = [brush, shader](cairo_t* cr, ui::Size size) {
      // The painter wants a pointer to a stroke list; this one is empty and outlives each call,
      // since just the paper is painted here.
      static const app::StrokeList none;
      canvas::PagePainter pp{.strokes = &none, .inkProgram = shader.get(), .scale = size.width / kInkPageWidth,
                             .brush = brush, .paper = true};
      pp.paint(cr, size.width, size.height);
    }}));
    // The paper and the question lie in a repaint boundary of their own: a pen sample repaints
    // only the ink over their cached picture. The content, taller than the view, is all paper.
    El still = ui::repaintBoundary(ui::box({.minHeight = view.height * 1.5,
                                            .child = ui::stack(ui::StackProps{.children = {ui::fill(paper), placedSlip}})}));
    // Keyed by question, so moving on does not carry the previous question's layer state over to
    // the next one.
    El content = ui::stack(ui::StackProps{.children = {still, ui::fill(ui::keyed(prefix, ink))}});
    El scroll = ui::scrollView({.controller = scroll_, .child = content, .ownerScrolls = inkMode});
    if (!inkMode) return scroll;
    // A drag draws in ink mode; the wheel still scrolls.
    return ui::pointerListener({.behavior = ui::HitBehavior::translucent,
                                .onScroll = [this](const ui::PointerEvent& e) {
                                  // Clamped by hand, so the wheel cannot push the page past its
                                  // ends.
                                  scroll_->jumpTo(std::clamp(scroll_->offset() + e.scrollDelta.y, 0.0, scroll_->maxOffset()));
                                },
                                .child = scroll});
  }

  El bottomBand(const app::MockPalette& pal, ui::Size view, double inset, double margin) {
    // The space left for the answer bar once the margins, the whiteboard, an open panel (190), the
    // dock (280) and a gap (24) are taken off. With a margin of 24 and neither panel nor
    // whiteboard, a 1280 px view leaves 928 and the bar sits beside the dock; a 600 px view leaves
    // 248, below 260, so the dock goes above the bar.
    double room = view.width - margin - 24 - inset - (panel_ ? 190 : 0) - 280 - 24;
    // In the stacked case the bar gets the band's full width: 552 in the 600 px example.
    double barWidth = std::min(720.0, room >= 260 ? room : view.width - margin - 24 - inset);
    // The 32 is the bar's own side padding, 16 on each side, so controls() receives the width it
    // can really use.
    El bar = ui::box({.maxWidth = 720, .child = floatingBar(pal, controls(pal, barWidth - 32))});
    canvas::ToolkitInputs in;
    in.brush = s().brush;
    in.ruvoConnected = s().ruvoConnected;
    in.touchDrawing = true;
    in.screenWidth = view.width;
    // The brush is kept in the AppState and not here, so the choice outlasts the coach.
    in.onBrushChanged = [this](app::BrushConfig b) { setState([this, b] { s().setBrush(b); }); };
    in.onToggleTouch = [] {};
    in.onTutor = [this] { setState([this] { panel_ = !panel_; }); };
    El dock = canvas::slideAwayDock({.child = canvas::canvasToolkit(std::move(in)),
                                     .small = canvas::isSmallTouchScreen(std::min(view.width, view.height))});
    if (room >= 260) {
      std::vector<El> items{ui::expanded(ui::align(ui::Alignment::bottomLeft(), bar)), ui::sized(24, NAN), dock};
      // An empty strip as wide as the amount taken off room, keeping the dock clear of the open
      // panel.
      if (panel_) items.push_back(ui::sized(190, NAN));
      return ui::row(std::move(items), 0, ui::MainAlign::start, ui::CrossAlign::end);
    }
    return ui::column({ui::align(ui::Alignment::centerRight(), dock), ui::sized(NAN, 12), bar}, 0, ui::MainAlign::start,
                      ui::CrossAlign::stretch);
  }

  // Shows one of two sets: while committing, the answer field, confidence and the three ways to
  // leave the question unrevealed no longer; once revealed, the feedback, the discussion and the
  // outcome chips. The width decides whether the buttons share a row.
  El controls(const app::MockPalette& pal, double width) {
    const app::DremaQuestion& q = controller_->question();
    std::vector<El> col;
    if (controller_->phase() == CoachPhase::committing) {
      if (!q.isMcq()) {
        col.push_back(ui::box({.decoration = {.color = pal.wash, .radius = 12},
                               .child = ui::textField({.controller = answer_, .placeholder = "Write your answer"})}));
        col.push_back(ui::sized(NAN, 12));
      }
      std::vector<El> sure{ui::text("HOW SURE?", styled(eyebrowStyle(), pal.inkMuted)), ui::sized(10, NAN)};
      const std::pair<const char*, app::AttemptConfidence> levels[] = {
          {"Sure", app::AttemptConfidence::sure}, {"Unsure", app::AttemptConfidence::unsure},
          {"Guessing", app::AttemptConfidence::guessing}};
      for (const auto& [label, c] : levels) {
        // The array is local and the tap comes after it has gone, so the value is copied into the
        // callback.
        sure.push_back(chip(pal, label, controller_->confidence() == c, [this, c = c] { controller_->setConfidence(c); }));
        sure.push_back(ui::sized(8, NAN));
      }
      col.push_back(ui::wrap({.spacing = 0, .runSpacing = 8, .children = std::move(sure)}));
      col.push_back(ui::sized(NAN, 12));
      // A multiple-choice question needs a pick first. A written one can be locked while blank;
      // commit then stores the choice as -1.
      bool canLock = !(q.isMcq() && !controller_->pickIndex());
      El lock = highlighterButton({.label = "Lock in my answer", .icon = DeskIcon::lock, .onPressed = [this] { lockIn(false); },
                                   .palette = &pal, .expand = true, .enabled = canLock});
      El dontKnow = ghostButton({.label = "I don't know", .onPressed = [this] { lockIn(true); }, .palette = &pal});
      // Skipping the last question makes skip() return false, which advance turns into the
      // summary.
      El skip = ghostButton({.label = "Skip", .onPressed = [this] { advance([this] { return controller_->skip(); }); },
                             .palette = &pal});
      if (width >= 380) {
        col.push_back(ui::row({ui::expanded(lock), ui::sized(10, NAN), dontKnow, ui::sized(8, NAN), skip}));
      } else {
        col.push_back(lock);
        col.push_back(ui::sized(NAN, 8));
        col.push_back(ui::row({dontKnow, ui::sized(8, NAN), skip}, 0, ui::MainAlign::center));
      }
    } else {
      col.push_back(revealBanner(pal));
      col.push_back(ui::sized(NAN, 12));
      // Makes the record if there is none yet, so the reference is valid for the lines below.
      const app::QuestionAttempt& rec = controller_->current();
      if (rec.discussed) {
        col.push_back(discussShortcuts(pal, rec));
      } else {
        // Disabled while connecting, so a second tap cannot start another discussion alongside the
        // first.
        col.push_back(highlighterButton({.label = connecting_ ? "Connecting…" : "Discuss with Ruvo",
                                         .icon = DeskIcon::forum,
                                         .onPressed = [this] { if (link_) keep(link_->discuss()); },
                                         .palette = &pal,
                                         .enabled = !connecting_,
                                         .fill = pal.teal,
                                         .foreground = 0xFFFFFFFF}));
      }
      col.push_back(ui::sized(NAN, 12));
      std::vector<El> how{ui::text("HOW DID THAT GO?", styled(eyebrowStyle(), pal.inkMuted)), ui::sized(10, NAN)};
      const std::pair<const char*, app::QuestionOutcome> outcomes[] = {
          {"Got it", app::QuestionOutcome::gotIt}, {"Shaky", app::QuestionOutcome::shaky},
          {"Revisit", app::QuestionOutcome::revisit}};
      for (const auto& [label, o] : outcomes) {
        // Drawn unselected because a tap closes the question at once and there is no chosen state
        // to show.
        how.push_back(chip(pal, label, false, [this, o = o] { closeOut(o); }));
        how.push_back(ui::sized(8, NAN));
      }
      col.push_back(ui::wrap({.spacing = 0, .runSpacing = 8, .children = std::move(how)}));
    }
    return ui::column(std::move(col), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // The feedback line of a revealed question.
  El revealBanner(const app::MockPalette& pal) {
    const app::DremaQuestion& q = controller_->question();
    const app::QuestionAttempt& rec = controller_->current();
    // A question in grading_ is reported as still being checked, which keeps an answer without a
    // verdict from being shown as wrong.
    RevealLine line = revealLine(grading_.count(q.id) > 0, q.isMcq(), rec.choice, controller_->wasCorrect());
    // The two bulb cases below keep this colour; the others replace it.
    ui::Color colour = pal.accentDeep;
    El icon;
    switch (line.kind) {
      case RevealKind::checking:
        colour = pal.inkMuted;
        icon = glyph(Glyph::hourglass, 20, colour);
        break;
      case RevealKind::correct:
        colour = pal.teal;
        icon = deskIcon(DeskIcon::checkCircle, 20, colour);
        break;
      case RevealKind::notQuite:
        colour = kNotQuite;
        icon = glyph(Glyph::info, 20, colour);
        break;
      case RevealKind::workItOut:
      case RevealKind::workedSolution:
        icon = glyph(Glyph::bulb, 20, colour);
        break;
    }
    return ui::box({.semanticRole = "status", .semanticLabel = line.text,
                    .child = ui::row({icon, ui::sized(8, NAN),
                                      ui::expanded(ui::text(line.text, styled(headingStyle(), colour, 17)))})});
  }

  El discussShortcuts(const app::MockPalette& pal, const app::QuestionAttempt& rec) {
    std::vector<El> chips;
    for (const auto& c : discussChips(rec)) {
      // The label is what the student sees and the message is what gets sent; the message is
      // copied, as the list of chips ends with this function.
      chips.push_back(chip(pal, c.label, false, [this, m = c.message] { if (link_) link_->ask(m); }));
      chips.push_back(ui::sized(8, NAN));
    }
    return ui::column({ui::text("Talk to Ruvo below, or tap a shortcut:", styled(metaStyle(), pal.inkMuted)), ui::sized(NAN, 8),
                       ui::wrap({.spacing = 0, .runSpacing = 8, .children = std::move(chips)})},
                      0, ui::MainAlign::start, ui::CrossAlign::start);
  }

  El chooser(double inset) {
    // Black at about 35 % (0x59 of 255) that also catches taps outside the list and closes it.
    El dim = tapTarget(ui::box({.decoration = {.color = 0x59000000}}), [this] { setState([this] { chooser_ = false; }); });
    El list = questionChooser({.palette = &app::lightPalette,
                               .questions = controller_->questions(),
                               .current = controller_->index(),
                               .stateOf = [this](const app::DremaQuestion& q) { return controller_->stateOf(q); },
                               .onPick = [this](int i) {
                                 setState([this] { chooser_ = false; });
                                 jumpTo(i);
                               },
                               .onClose = [this] { setState([this] { chooser_ = false; }); }});
    // The opaque gesture area around the list takes taps that fall between its rows, which would
    // otherwise reach the dimmed layer and close the chooser.
    El centred = ui::box({.padding = {16, 16, 16 + inset, 16},
                          .child = ui::center(ui::maxWidth(560, ui::gestures({.behavior = ui::HitBehavior::opaque,
                                                                              .child = list})))});
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = {dim, centred}});
  }

  // ---- steps ----
  void lockIn(bool dontKnow) {
    // A copy, so the id and type used after the commit do not depend on which question is shown by
    // then.
    const app::DremaQuestion q = controller_->question();
    if (q.isMcq() || dontKnow) {
      // Read before committing, because commitDontKnow clears the pick.
      int64_t choice = dontKnow ? -1 : controller_->pickIndex().value_or(-1);
      if (dontKnow) {
        controller_->commitDontKnow();
      } else {
        // Committed ungraded: the verdict is left to the request below, with the option flags as
        // its fallback.
        controller_->commit(false);
      }
      if (q.isMcq()) {
        // A "don't know" on a multiple-choice question is sent as well, as -1, so the grader can
        // still name the correct option. The id goes into grading_ before the request starts, so
        // the banner shows the check from the beginning.
        setState([this, id = q.id] { grading_.insert(id); });
        keep(grade(q.id, choice));
      }
      return;
    }
    // A written answer is stored as typed, apart from outer blanks, and no grading is requested
    // for it.
    controller_->commit(false, answer_->text());
  }

  // The verdict goes to the question it graded, even when the student has moved on meanwhile.
  async::Task<void> grade(int64_t questionId, int64_t choice) {
    // The lines after the wait touch members, so the wait is bound to this object's lifetime.
    std::optional<app::DremaGradeItem> item = co_await s().gradeCoachAnswer(questionId, choice).guardedBy(liveness());
    // Removed whether or not a verdict came, or the banner would stay on checking.
    setState([this, questionId] { grading_.erase(questionId); });
    if (item) {
      controller_->storeGrade(questionId, item->isCorrect, item->correctIndex);
    } else {
      // A pick whose options carry no flag, and a "don't know", keep an open verdict here.
      controller_->settleFromFlags(questionId);
    }
  }

  // The outcome, the log entry and the review are all taken from the shown question, so they have
  // to come before advance, which changes what current() refers to. If the grade is still
  // outstanding, the review is sent with the verdict the record has at that moment.
  void closeOut(app::QuestionOutcome o) {
    const app::DremaQuestion q = controller_->question();
    controller_->markOutcome(o);
    s().logCoachOutcome(q, o);
    const app::QuestionAttempt& rec = controller_->current();
    keep(s().recordCoachReview(q, o, rec.confidence, rec.correct));
    advance([this] { return controller_->next(); });
  }

  // Takes the step as a function so that the view is cleared before the controller moves and
  // notifies. With five questions, a step from index 4 returns false and the summary replaces the
  // loop.
  void advance(const std::function<bool()>& step) {
    leaveQuestion();
    if (step()) {
      setState();
    } else {
      setState([this] { summary_ = true; });
    }
  }

  // Clears what belongs to the question being left: typed text, ink, option keys and scroll
  // position. The records are not touched. The tutor panel stays open while Ruvo is connected, so
  // a conversation can go on across questions.
  void leaveQuestion() {
    answer_->setText("");
    if (!s().ruvoConnected) panel_ = false;
    annots_.clear();
    optionKeys_.clear();
    scroll_->jumpTo(0);
  }

  void jumpTo(int index) {
    leaveQuestion();
    if (controller_->goTo(index)) setState();
  }

  // The scroll view owns its controller's change callback (it repaints); the header's fade also
  // needs a rebuild, so the view's callback is wrapped once it has set it.
  struct HeaderFade {
    // A named type and not a lambda, because followScroll recognises its own wrapper by this type.
    std::function<void()> view;
    CoachState* state;
    std::weak_ptr<void> alive;
    void operator()() const {
      if (view) view();
      // The scroll controller is shared and may outlive this state, so the raw pointer is used
      // after the liveness test.
      if (!alive.expired()) state->scrolled();
    }
  };
  void followScroll() {
    // Runs after each frame of the loop; the type test prevents wrapping the wrapper again and
    // again. If the view installs a fresh callback, the next frame wraps that one.
    if (scroll_->onChanged && !scroll_->onChanged.target<HeaderFade>())
      scroll_->onChanged = HeaderFade{scroll_->onChanged, this, liveness()};
  }
  void scrolled() {
    double o = headerOpacity();
    // Beyond 28 px the opacity stays at 0, so further scrolling causes no rebuilds.
    if (o != builtOpacity_) setState();
  }
  // Fades over the first 28 px: an offset of 14 gives 0.5.
  double headerOpacity() const { return std::clamp(1 - scroll_->offset() / 28, 0.0, 1.0); }

  void measureBand() {
    const ui::Node* n = bandKey_.node();
    if (!n) return;
    double h = n->size.height;
    // Differences under a pixel are ignored, so the cycle of measuring and rebuilding comes to
    // rest: with 160 stored, 160.4 changes nothing, while 212 is stored and moves the undo button
    // and the page's padding.
    if (std::abs(h - bandHeight_) >= 1) setState([this, h] { bandHeight_ = h; });
  }

  async::Task<void> loadShader() {
    // The props may supply their own loader; otherwise the program is prepared on a worker, away
    // from the interface.
    auto load = p().loadShader ? p().loadShader()
                               : async::runInWorker([] { return canvas::prepareInkProgram(); });
    std::shared_ptr<const canvas::InkProgram> program;
    try {
      program = co_await std::move(load).guardedBy(liveness());
    } catch (const std::exception&) {
      co_return;  // a failed load keeps the outline route
    }
    setState([this, program] { shader_ = program; });
  }

  // Holds unfinished tasks so they are not destroyed when the caller's expression ends. Finished
  // ones are dropped at the next call, which keeps the list short.
  void keep(async::Task<void> t) {
    std::erase_if(tasks_, [](const async::Task<void>& x) { return x.done(); });
    if (!t.done()) tasks_.push_back(std::move(t));
  }

  // Declared before link_, which refers to it: members are destroyed in reverse order, so the link
  // goes first.
  std::unique_ptr<CoachController> controller_;
  int controllerListener_ = 0;
  std::unique_ptr<CoachTutorLink> link_;
  std::shared_ptr<ui::TextFieldController> answer_;
  std::shared_ptr<ui::SelectionController> selection_;
  std::shared_ptr<ui::ScrollController> scroll_;
  // Null until loadShader succeeds, and shared so that a painter already built keeps its program
  // alive.
  std::shared_ptr<const canvas::InkProgram> shader_;
  std::shared_ptr<canvas::NotebookModel> notebookModel_;
  // Nothing sets summary_ back to false, so the summary is the end of the session.
  bool connecting_ = false, summary_ = false, panel_ = false, chooser_ = false;
  std::set<int64_t> grading_;  // questions whose grade request is outstanding
  // The ink of the shown question alone, oldest first, so undo takes the last entry.
  std::vector<QuestionAnnot> annots_;
  // A starting value used for the first layout, replaced once measureBand has seen the real band.
  double bandHeight_ = 160;
  double builtOpacity_ = 1;
  ui::NodeKey bandKey_;
  ui::NodeKeyMap blockKeys_, optionKeys_;
  // Keyed "q<id>", and kept when the question changes, unlike the ink itself.
  std::map<std::string, std::shared_ptr<QuestionInkLink>> inkLinks_;
  std::optional<std::string> savedSurface_;
  int listener_ = 0;
  // Declared last and therefore destroyed first, while the members its coroutines use still exist.
  std::vector<async::Task<void>> tasks_;
};

std::unique_ptr<ui::State> CoachElement::createState() const { return std::make_unique<CoachState>(); }

}  // namespace

ui::El coachOverlay(CoachOverlayProps p) { return std::make_shared<CoachElement>(std::move(p)); }

}  // namespace plumo::desk
