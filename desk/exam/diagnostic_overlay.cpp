/*
 * Runs the placement check as an overlay that redraws whenever AppState notifies it.
 * DiagnosticState shows a summary if the check was already taken, otherwise the question at the
 * current index, or a status page when there are no questions. Answers are held by question id
 * until the last question, where next() turns them into positions and hands them to AppState for
 * grading; a retake clears them and reloads. The question page scrolls inside the scroll hint, a
 * separate widget whose round button fades in while enough content lies below the view.
 */
#include "desk/exam/diagnostic_overlay.h"

#include <algorithm>
#include <cmath>

#include "app/state/app_state.h"
#include "desk/content/inline_text.h"
#include "desk/exam/papers_logic.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

using ui::El;

El label(const std::string& s, ui::TextStyle style, int maxLines = 1) {
  return ui::richText({.text = s, .style = std::move(style), .maxLines = maxLines});
}

// ---- scroll hint ----

class ScrollHintElement : public ui::StatefulElement {
 public:
  explicit ScrollHintElement(ScrollHintProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  ScrollHintProps props;
};

// visible_ is the wanted state and fade_ moves towards it, so during a fade-out the button is
// still drawn but no longer takes taps.
class ScrollHintState : public ui::State {
 public:
  void initState() override {
    const auto& p = element<ScrollHintElement>().props;
    // Settled once for the life of this state: the caller's controller if there is one, otherwise
    // a private one.
    controller_ = p.controller ? p.controller : std::make_shared<ui::ScrollController>(root().scheduler());
    fade_ = std::make_unique<ui::AnimationController>(async::Millis(180), root().scheduler());
    fadeListener_ = fade_->addListener([this] { setState(); });
    // Scroll sizes are not known before the first layout, so the first measurement waits for the
    // frame to end. The liveness token keeps the callback from touching a state that has since
    // been destroyed.
    root().afterFrame([this, alive = liveness()] {
      if (!alive.expired()) update();
    });
  }
  void dispose() override {
    fade_->removeListener(fadeListener_);
    fade_.reset();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<ScrollHintElement>().props;
    const app::MockPalette& pal = *p.palette;
    // A rebuild may bring a taller or shorter child, so the need for the button is measured again
    // once the new layout exists.
    root().afterFrame([this, alive = liveness()] {
      if (!alive.expired()) update();
    });
    // Painted on every frame the view paints, so scrolling and size changes are seen too.
    El watched = ui::customPaint({.foreground = [this, alive = liveness()](cairo_t*, ui::Size) {
                                    if (alive.expired()) return;
                                    // Posted instead of called directly, because update() may call
                                    // setState and this code runs in the middle of painting.
                                    root().scheduler().post([this, alive] {
                                      if (!alive.expired()) update();
                                    });
                                  },
                                  .child = ui::scrollView({.controller = controller_, .child = p.child})});
    // The button stays in the tree while hidden so that it can fade; its semantic role is blanked
    // for that time.
    El button = tapTarget(ui::box({.width = 40, .height = 40,
                                   .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true,
                                                  .shadow = ui::Shadow{.color = 0x22000000, .offset = {0, 2}, .blur = 6}},
                                   .semanticRole = visible_ ? "button" : "",
                                   .semanticLabel = "Scroll down",
                                   .child = ui::center(deskIcon(DeskIcon::arrowDown, 20, pal.ink))}),
                          [this] { scrollDown(); });
    El faded = ui::opacity(fade_->value(), visible_ ? button : ui::ignorePointer(button));
    return ui::stack(ui::StackProps{.alignment = ui::Alignment::bottomCenter(), .fit = ui::StackFit::expand,
                                    .children = {ui::fill(watched), ui::positioned({.bottom = 16, .child = faded})}});
  }

  bool visible() const { return visible_; }

 private:
  // Compares what is left to scroll with the button's state and starts a fade when they disagree.
  // Before layout the viewport is 0 and nothing can be concluded, so it returns.
  void update() {
    if (!mounted() || controller_->viewport() <= 0) return;
    // With a maximum offset of 500, offset 480 leaves 20 and shows the button, while offset 490
    // leaves 10 and hides it.
    bool more = controller_->maxOffset() - controller_->offset() > 16;
    // This also ends the cycle of build, measurement and rebuild: without a change there is no
    // setState.
    if (more == visible_) return;
    visible_ = more;
    if (more) {
      fade_->forward();
    } else {
      fade_->reverse();
    }
    setState();
  }
  void scrollDown() {
    // Moves down by 320 but not past the end: from offset 300 with a maximum of 500, the target
    // 620 becomes 500.
    double to = std::clamp(controller_->offset() + 320, 0.0, controller_->maxOffset());
    controller_->animateTo(to, async::Millis(260), ui::curves::easeOut);
  }

  std::shared_ptr<ui::ScrollController> controller_;
  std::unique_ptr<ui::AnimationController> fade_;
  int fadeListener_ = 0;
  // Starts hidden, so content that fits the view never flashes the button.
  bool visible_ = false;
};

// Defined here because make_unique needs ScrollHintState complete.
std::unique_ptr<ui::State> ScrollHintElement::createState() const { return std::make_unique<ScrollHintState>(); }

// ---- subject thread and question card ----

El seg(const SegData& s) {
  // Clamped so that the fill cannot run outside its track and the spoken percentage stays within 0
  // to 100.
  double fraction = std::clamp(s.fraction, 0.0, 1.0);
  ui::Color colour = s.color;
  El bar = ui::box({.height = 6,
                    .child = ui::customPaint({.painter = [colour, fraction](cairo_t* cr, ui::Size size) {
                      // The pale track is painted at full width first and the fill goes over its
                      // left part; at 0 the fill is left out.
                      ui::Decoration track{.color = colour.withOpacity(0.18), .radius = 3};
                      ui::paintDecoration(cr, size, track);
                      if (fraction > 0) {
                        ui::Decoration fill{.color = colour, .radius = 3};
                        ui::paintDecoration(cr, {size.width * fraction, size.height}, fill);
                      }
                    }})});
  std::vector<El> labelRow;
  // After the clamp this means exactly 1, a finished subject, which gets a check mark before its
  // name.
  if (fraction >= 1) {
    labelRow.push_back(deskIcon(DeskIcon::check, 12, colour));
    labelRow.push_back(ui::sized(3, NAN));
  }
  ui::TextStyle style = styled(metaStyle(), s.current ? colour : colour.withOpacity(0.85), 11.0, s.current ? 700 : 500);
  labelRow.push_back(ui::flexible(1, label(s.subject, style), false));
  // The bar is a drawing without text, so the progress is put into the semantic label: a fraction
  // of 2/3 gives 66.67, rounded to 67%.
  return ui::box({.semanticRole = "segment",
                  .semanticLabel = s.subject + " " + std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%",
                  .child = ui::column({bar, ui::row(std::move(labelRow))}, 5, ui::MainAlign::start, ui::CrossAlign::stretch)});
}

// Upper row: one bar per subject in equal widths with a gap of 6 between neighbours. Lower row:
// the counter on the left, then the current subject with its colour dot on the right.
El subjectThread(const app::MockPalette& pal, const std::vector<SegData>& segs, const std::string& counter,
                 const std::string& subject, ui::Color subjectColour) {
  std::vector<El> bars;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) bars.push_back(ui::sized(6, NAN));
    bars.push_back(ui::expanded(seg(segs[i])));
  }
  El lower = ui::row({ui::expanded(label(counter, styled(metaStyle(), pal.inkMuted))),
                      ui::box({.width = 8, .height = 8, .decoration = {.color = subjectColour, .circle = true}}), ui::sized(6, NAN),
                      label(subject, styled(metaStyle(), pal.ink, std::nullopt, 700))});
  return ui::column({ui::row(std::move(bars), 0, ui::MainAlign::start, ui::CrossAlign::start), lower}, 10,
                    ui::MainAlign::start, ui::CrossAlign::stretch);
}

// Sets a question as a wrapping run of pieces, TeX through scaledMath and the rest as plain
// labels. A formula can thus move to the next line as a unit.
El inlineMath(const std::string& text, const ui::TextStyle& style) {
  std::vector<El> pieces;
  for (const auto& piece : inlineMathPieces(text))
    pieces.push_back(piece.tex ? scaledMath(piece.text, style) : label(piece.text, style, 0));
  // The undivided source text is the label, so the question is exposed as one item and not as
  // scattered pieces.
  return ui::box({.semanticRole = "question", .semanticLabel = text,
                  .child = ui::wrap({.spacing = 4, .runSpacing = 4, .children = std::move(pieces)})});
}

// Draws one lettered answer. Selection shows in the filled badge, the tinted row and the thicker
// border, and is also set as a semantic state, so it does not depend on colour alone. The row
// keeps no state: a tap goes to onTap, and the new look arrives with the next build.
El softOption(const app::MockPalette& pal, char letter, const std::string& text, bool selected, std::function<void()> onTap) {
  El badge = ui::box({.width = 28, .height = 28,
                      .decoration = selected ? ui::Decoration{.color = pal.accent, .radius = 8}
                                             : ui::Decoration{.borderColor = pal.inkMuted.withOpacity(0.5), .borderWidth = 1, .radius = 8},
                      .child = ui::center(label(std::string(1, letter), styled(labelStyle(), selected ? onAccent : pal.inkMuted,
                                                                                std::nullopt, 700)))});
  El row = ui::box({.padding = {12, 10, 12, 10},
                    .decoration = selected ? ui::Decoration{.color = pal.accent.withOpacity(pal.isDark ? 0.20 : 0.14),
                                                            .borderColor = pal.accent, .borderWidth = 1.5, .radius = 12}
                                           : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .semanticRole = "option",
                    .semanticLabel = std::string(1, letter) + ") " + text,
                    .semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u,
                    .child = ui::row({badge, ui::sized(12, NAN), ui::expanded(scaledMath(text, styled(bodyStyle(), pal.ink)))})});
  return tapTarget(std::move(row), std::move(onTap));
}

// Has the same "option" role and selected state as the lettered answers, since it is one of the
// choices. Its sentence appears twice, as semantic label and as visible text; change both
// together.
El notSure(const app::MockPalette& pal, bool selected, std::function<void()> onTap) {
  El row = ui::box({.padding = {12, 10, 12, 10},
                    .decoration = selected ? ui::Decoration{.color = pal.wash, .borderColor = pal.inkMuted.withOpacity(0.6),
                                                            .borderWidth = 1, .radius = 12}
                                           : ui::Decoration{.borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .semanticRole = "option",
                    .semanticLabel = "I\u2019m not sure yet \u2014 skip this one",
                    .semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u,
                    .child = ui::row({deskIcon(DeskIcon::help, 18, pal.inkMuted), ui::sized(10, NAN),
                                      ui::expanded(label("I\u2019m not sure yet \u2014 skip this one", styled(bodyStyle(), pal.inkMuted)))})});
  return tapTarget(std::move(row), std::move(onTap));
}

// The contents of one question card. With chosen at -1 and notSure false, the question has not
// been answered yet.
struct CardProps {
  std::string kicker;
  ui::Color colour;
  std::string questionText;
  std::vector<std::string> options;
  // Position in `options`, or -1 when no lettered option is picked.
  int chosen = -1;
  bool notSure = false;
  std::function<void(int)> onOption;
  std::function<void()> onNotSure;
};

// Stacks the kicker, the question, its options and the "not sure" row in a glass pane. The options
// are built from their positions, so the number passed to onOption is an index into `options`.
El card(const app::MockPalette& pal, CardProps c) {
  ui::TextStyle kickerStyle = styled(eyebrowStyle(), pal.inkMuted);
  kickerStyle.letterSpacing = 2;
  std::vector<El> parts;
  parts.push_back(ui::row({ui::box({.width = 8, .height = 8, .decoration = {.color = c.colour, .circle = true}}), ui::sized(8, NAN),
                           ui::flexible(1, ui::box({.semanticRole = "kicker", .semanticLabel = c.kicker, .child = label(c.kicker, kickerStyle)}),
                                        false)}));
  ui::TextStyle q = styled(bodyStyle(), pal.ink, 18.0);
  q.lineHeight = 1.45;
  parts.push_back(inlineMath(c.questionText, q));
  for (size_t i = 0; i < c.options.size(); ++i) {
    // The tap handler runs long after this call has returned and `c` is gone, so it takes its own
    // copies of the callback and the position.
    auto on = c.onOption;
    int at = static_cast<int>(i);
    // Positions 0 to 25 become 'a' to 'z'. Later ones repeat 'z', though their taps still report
    // the true position.
    parts.push_back(softOption(pal, static_cast<char>('a' + std::min<size_t>(i, 25)), c.options[i], at == c.chosen,
                               [on, at] { if (on) on(at); }));
  }
  parts.push_back(notSure(pal, c.notSure, c.onNotSure));
  return glassPane({.palette = &pal, .child = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch),
                    .insets = ui::Insets::all(20)});
}

// ---- the check ----

class DiagnosticElement : public ui::StatefulElement {
 public:
  explicit DiagnosticElement(DiagnosticOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  DiagnosticOverlayProps props;
};

// Keeps the student's place and answers. The questions stay in AppState and are passed through
// checkQuestions again on each build, so this state holds no copy that could fall out of date.
class DiagnosticState : public ui::State {
 public:
  const DiagnosticOverlayProps& p() const { return element<DiagnosticElement>().props; }

  void initState() override {
    // Without an AppState there is nothing to listen to, and the overlay stays on the loading
    // status.
    if (app::AppState* s = p().state) listener_ = s->addListener([this] { setState(); });
    // Loading starts after the first frame, so a change it announces at once does not land inside
    // the first build. Its return value is not used; the view reads the outcome from AppState.
    root().afterFrame([this, alive = liveness()] {
      if (alive.expired()) return;
      if (app::AppState* s = p().state) (void)s->loadDiagnostic();
    });
  }
  void dispose() override {
    // Without this, AppState would go on calling a listener whose state has been destroyed.
    if (app::AppState* s = p().state) s->removeListener(listener_);
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    app::AppState* s = p().state;
    // Tested before the questions, so loaded questions do not hide the summary. retaking_ lifts
    // the test once the student has asked for another run.
    if (s && s->diagnosticTaken() && !retaking_) return alreadyTaken(pal, *s);
    auto questions = s ? checkQuestions(s->diagnosticQuestions) : std::vector<app::DremaQuestion>{};
    if (!questions.empty()) {
      // A reload can bring a shorter list: index 9 with 6 questions becomes 5. questionView()
      // relies on this when it indexes the list.
      index_ = std::min(index_, static_cast<int>(questions.size()) - 1);
      return questionView(pal, questions);
    }
    return status(pal);
  }

 private:
  // Lays out the page for the question at index_: headings, subject progress, the card and the
  // navigation row. It needs a list that is not empty and an index inside it, both ensured by
  // build().
  El questionView(const app::MockPalette& pal, const std::vector<app::DremaQuestion>& questions) {
    const app::DremaQuestion& q = questions[static_cast<size_t>(index_)];
    auto subjects = subjectsOf(questions);
    std::vector<El> parts;
    parts.push_back(eyebrow("Finding your level \u00b7 NEET", pal));
    parts.push_back(label("Let\u2019s find where to begin", styled(displayStyle(), pal.ink), 2));
    parts.push_back(label("A short check across every subject. There\u2019s no timer and nothing is scored \u2014 it just tells Ruvo "
                          "where to start you.",
                          styled(bodyStyle(), pal.inkMuted), 3));
    // The index counts from 0 and the text from 1, so index 0 of 12 reads "Question 1 of 12".
    std::string counter = "Question " + std::to_string(index_ + 1) + " of " + std::to_string(questions.size());
    parts.push_back(subjectThread(pal, threadSegs(questions, subjects, index_, answers_), counter, q.subject,
                                  colorForSubject(q.subject, subjects)));
    // Three cases: no value means unanswered, -1 means "not sure", and 0 or more is the position
    // of the chosen option.
    auto recorded = answers_.choiceFor(q.id);
    std::vector<std::string> options;
    for (const auto& o : q.options) options.push_back(o.text);
    // `q` belongs to a list that is local to build(), so the handlers below capture the id and not
    // the question.
    int64_t id = q.id;
    // A tap records the answer and redraws the card but does not move on; the student leaves the
    // question with the buttons below and can change the choice before that.
    parts.push_back(card(pal, {.kicker = kickerOf(q),
                               .colour = colorForSubject(q.subject, subjects),
                               .questionText = q.questionText,
                               .options = std::move(options),
                               .chosen = recorded && *recorded >= 0 ? static_cast<int>(*recorded) : -1,
                               .notSure = recorded && *recorded == -1,
                               .onOption = [this, id](int at) { setState([&] { answers_.record(id, at); }); },
                               .onNotSure = [this, id] { setState([&] { answers_.record(id, -1); }); }}));
    parts.push_back(ui::row({deskIcon(DeskIcon::timerOff, 14, pal.inkMuted), ui::sized(6, NAN),
                             label("No timer \u00b7 nothing is scored \u00b7 answer as far as you can", styled(metaStyle(), pal.inkMuted))},
                            0, ui::MainAlign::center));
    // The same bound that next() tests, so the button reads "Finish" exactly when pressing it
    // would end the check.
    const bool last = index_ == static_cast<int>(questions.size()) - 1;
    parts.push_back(ui::row({ui::expanded(ghostButton({.label = index_ > 0 ? "Previous" : "Back", .onPressed = [this] { back(); },
                                                       .palette = &pal, .expand = true})),
                             ui::sized(12, NAN),
                             highlighterButton({.label = last ? "Finish" : "Continue", .icon = DeskIcon::arrowRight,
                                                .onPressed = [this] { next(); }, .palette = &pal})}));
    // The hint button sits 16 above the bottom edge and is 40 high, reaching up to 56. The bottom
    // padding of 72 keeps the navigation row clear of it at the end of the scroll.
    El column = ui::box({.maxWidth = 720, .padding = {20, 64, 20, 72},
                         .child = ui::column(std::move(parts), 18, ui::MainAlign::start, ui::CrossAlign::stretch)});
    return scrollHint({.palette = &pal, .child = ui::align(ui::Alignment::topCenter(), std::move(column))});
  }

  // Steps to the next question, or grades the check and closes it on the last one. No answer is
  // required to go on. The list is fetched again because AppState may have changed since the page
  // was drawn.
  void next() {
    app::AppState* s = p().state;
    auto questions = s ? checkQuestions(s->diagnosticQuestions) : std::vector<app::DremaQuestion>{};
    // The size is cast before 1 is taken off, so an empty list gives -1 and goes straight to the
    // end instead of wrapping to a huge number.
    if (index_ < static_cast<int>(questions.size()) - 1) {
      setState([&] { ++index_; });
      return;
    }
    // Answers follow their question ids; the positions are those of the list on screen now.
    if (s) (void)s->gradeDiagnostic(questions, answers_.positionsIn(questions));
    if (p().onDone) p().onDone();
  }
  // On the first question there is nothing to go back to, so the overlay is left through onDone,
  // without grading.
  void back() {
    if (index_ < 1) {
      if (p().onDone) p().onDone();
      return;
    }
    setState([&] { --index_; });
  }
  // Starts a new run. The flag, the index and the answers are reset before the reload, so a
  // notification sent by the reload already finds the fresh state. Old answers must go because
  // they are kept by question id and would reappear on a question that comes up again.
  void retake() {
    setState([&] {
      retaking_ = true;
      index_ = 0;
      answers_.clear();
    });
    if (app::AppState* s = p().state) (void)s->reloadDiagnostic();
  }

  El alreadyTaken(const app::MockPalette& pal, app::AppState& s) {
    // The level stored for the check comes first, then the dashboard's overall level; with
    // neither, levelLine() receives an empty string.
    std::string level = s.diagnosticLevel ? *s.diagnosticLevel : (s.studyDashboard ? s.studyDashboard->overallLevel : "");
    std::vector<El> parts{ui::center(deskIcon(DeskIcon::checkCircle, 40, pal.teal)),
                          ui::center(label("You\u2019ve already taken this", styled(headingStyle(), pal.ink))),
                          ui::box({.semanticRole = "level", .semanticLabel = levelLine(level),
                                   .child = ui::richText({.text = levelLine(level), .style = styled(bodyStyle(), pal.inkMuted),
                                                          .align = ui::TextAlign::center})})};
    if (!s.diagnosticHistory.empty()) parts.push_back(history(pal, s.diagnosticHistory));
    parts.push_back(ui::wrap({.spacing = 12, .runSpacing = 10,
                              .children = {ghostButton({.label = "Retake the check", .onPressed = [this] { retake(); }, .palette = &pal}),
                                           highlighterButton({.label = "Continue to the Desk", .icon = DeskIcon::arrowRight,
                                                              .onPressed = p().onDone, .palette = &pal})}}));
    El pane = glassPane({.palette = &pal, .child = ui::column(std::move(parts), 14, ui::MainAlign::start, ui::CrossAlign::stretch),
                         .insets = ui::Insets::all(24)});
    return ui::center(ui::box({.maxWidth = 520, .padding = {16, 16, 16, 16}, .child = pane}));
  }

  // Lists at most five attempts, while the heading gets the full count: with 8 entries it is given
  // 8 and five rows follow. The first entry is labelled "Latest", so the list must arrive newest
  // first.
  El history(const app::MockPalette& pal, const std::vector<app::DremaAssessmentAttempt>& entries) {
    std::vector<El> rows{label(historyHeading(entries.size()), styled(metaStyle(), pal.inkMuted, std::nullopt, 700))};
    for (size_t i = 0; i < entries.size() && i < 5; ++i) {
      const auto& e = entries[i];
      // A thin line goes between rows, so none appears above the first.
      if (i > 0) rows.push_back(ui::box({.height = 1, .decoration = {.color = pal.glassEdge}}));
      std::vector<El> row;
      if (i == 0) {
        row.push_back(ui::box({.padding = {6, 2, 6, 2}, .decoration = {.color = pal.teal.withOpacity(0.16), .radius = 6},
                               .child = label("Latest", styled(metaStyle(), pal.teal, 10.0, 700))}));
        row.push_back(ui::sized(8, NAN));
      }
      std::string when = localDayMonth(e.takenAt);
      row.push_back(ui::expanded(label(e.level.empty() ? "\u2014" : e.level, styled(labelStyle(), pal.ink))));
      row.push_back(label(std::to_string(e.correct) + "/" + std::to_string(e.total), styled(metaStyle(), pal.inkMuted)));
      // A fixed width for the date keeps the scores to its left in one column, however long the
      // date text is.
      row.push_back(ui::box({.width = 52, .child = ui::richText({.text = when, .style = styled(metaStyle(), pal.inkMuted),
                                                                  .maxLines = 1, .align = ui::TextAlign::right})}));
      // The label joins level, score and date, so a row is exposed as one item; a missing level is
      // shown as the same dash as on screen.
      rows.push_back(ui::box({.padding = {0, 6, 0, 6}, .semanticRole = "historyRow",
                              .semanticLabel = (e.level.empty() ? "\u2014" : e.level) + " " + std::to_string(e.correct) + "/" +
                                               std::to_string(e.total) + " " + when,
                              .child = ui::row(std::move(row))}));
    }
    return ui::box({.padding = {14, 12, 14, 12},
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .child = ui::column(std::move(rows), 6, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  // Stands in for the questions when there are none: still loading, failed, or no check available.
  El status(const app::MockPalette& pal) {
    app::AppState* s = p().state;
    SurfaceStatusProps props{.palette = &pal, .onSignIn = p().onSignIn, .onAction = p().onDone};
    // A missing AppState counts as loading, and a load in progress takes precedence over an error
    // left from an earlier try.
    props.kind = !s || s->diagnosticLoading ? SurfaceStatusKind::loading : classifySurfaceError(s->diagnosticError, true);
    if (props.kind == SurfaceStatusKind::empty) {
      props.icon = DeskIcon::search;
      props.title = "No placement check yet";
      // An error text that was classified as empty is shown as it is; the built-in sentence is
      // used when there is none.
      props.message = s && s->diagnosticError ? *s->diagnosticError
                                              : "There isn\u2019t a check for your goal yet \u2014 you can start exploring the Desk.";
      props.actionLabel = "Continue to the Desk";
    } else {
      props.actionLabel = "Back";
    }
    // Captures the AppState pointer itself, so AppState has to outlive this page.
    props.onRetry = [s] { if (s) (void)s->reloadDiagnostic(); };
    return surfaceStatus(std::move(props));
  }

  int listener_ = 0;
  // Zero-based position in the filtered list, not a question id.
  int index_ = 0;
  bool retaking_ = false;
  // Keyed by question id, so choices stay with their questions if the list is reordered.
  CheckAnswers answers_;
};

std::unique_ptr<ui::State> DiagnosticElement::createState() const { return std::make_unique<DiagnosticState>(); }

}  // namespace

El scrollHint(ScrollHintProps p) { return std::make_shared<ScrollHintElement>(std::move(p)); }
El diagnosticOverlay(DiagnosticOverlayProps p) { return std::make_shared<DiagnosticElement>(std::move(p)); }

}  // namespace plumo::desk
