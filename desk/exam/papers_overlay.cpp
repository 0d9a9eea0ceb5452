/*
 * Builds the practice screen, where the user narrows the papers by exam, subject and year until
 * one paper's card appears, then starts it, opens an earlier attempt or deletes one. The chosen
 * steps live in the screen's state object, while papers, attempts and due reviews live in the app
 * state, whose listener triggers a rebuild. Taps that need to wait run as coroutines that the
 * state object holds, and they leave the screen through callbacks in its props. Each build derives
 * the visible step anew from those choices and the current papers.
 */
#include "desk/exam/papers_overlay.h"

#include <algorithm>
#include <cmath>

#include "app/state/app_state.h"
#include "desk/exam/papers_logic.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

using ui::El;
constexpr ui::Color kWarningRed = 0xFFCE5B5B;
constexpr ui::Color kNegativeRed = 0xFFC0524B;

El label(const std::string& s, ui::TextStyle style, int maxLines = 1) {
  return ui::richText({.text = s, .style = std::move(style), .maxLines = maxLines});
}

El spinner(const app::MockPalette& pal, double size = 28) {
  return ui::center(ui::box({.width = size, .height = size,
                             .decoration = {.borderColor = pal.accent, .borderWidth = 3, .circle = true},
                             .semanticRole = "progress", .semanticLabel = "Loading"}));
}

// A chip drawn selected like the chosen exam's.
ui::BoxProps chipLook(const app::MockPalette& pal, bool selected) {
  // Both looks share padding and radius, so choosing a chip changes only its colours and its
  // border, from 1 to 1.5 wide.
  ui::BoxProps b;
  b.padding = {12, 8, 12, 8};
  b.decoration = selected ? ui::Decoration{.color = pal.accent.withOpacity(pal.isDark ? 0.18 : 0.12),
                                           .borderColor = pal.accentDeep, .borderWidth = 1.5, .radius = 12}
                          : ui::Decoration{.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12};
  b.semanticRole = "button";
  b.semanticStates = selected ? uint32_t(ui::kSemanticSelected) : 0u;
  return b;
}

El examChip(const app::MockPalette& pal, const ExamGroup& g, bool selected, std::function<void()> onTap) {
  // The count sits on a pill that turns from wash to accent when selected, so its text colour has
  // to change with it, and in the dark palette a selected count uses the paper colour.
  ui::TextStyle countStyle = styled(metaStyle(), selected ? (pal.isDark ? pal.paper : onAccent) : pal.inkMuted);
  // Figures of equal width keep numbers with the same number of digits equally wide.
  countStyle.tabularFigures = true;
  El pill = ui::box({.padding = {7, 1, 7, 1},
                     .decoration = {.color = selected ? pal.accent : pal.wash, .radius = 999},
                     .child = label(std::to_string(g.count), countStyle)});
  ui::BoxProps b = chipLook(pal, selected);
  b.semanticLabel = g.exam + " " + std::to_string(g.count);
  b.child = ui::row({label(g.exam, styled(labelStyle(), pal.ink)), ui::sized(8, NAN), pill});
  return tapTarget(ui::box(std::move(b)), std::move(onTap));
}

El yearChip(const app::MockPalette& pal, int64_t year, bool latest, bool selected, std::function<void()> onTap) {
  ui::TextStyle yearStyle = styled(labelStyle(), pal.ink);
  yearStyle.tabularFigures = true;
  std::vector<El> parts{label(std::to_string(year), yearStyle)};
  // The badge depends on the flag alone and not on the selection, and the semantic label below
  // stays the bare year either way.
  if (latest) {
    parts.push_back(ui::sized(8, NAN));
    parts.push_back(label("LATEST", styled(metaStyle(), pal.accentDeep, 10.0, 700)));
  }
  ui::BoxProps b = chipLook(pal, selected);
  b.semanticLabel = std::to_string(year);
  b.child = ui::row(std::move(parts));
  return tapTarget(ui::box(std::move(b)), std::move(onTap));
}

El subjectCard(const app::MockPalette& pal, const SubjectGroup& g, double width, std::function<void()> onTap) {
  El badge = ui::box({.width = 44, .height = 44,
                      .decoration = {.color = pal.accent.withOpacity(0.14), .radius = 10},
                      .child = ui::center(label(subjectCode(g.subject), styled(labelStyle(), pal.accentDeep, 15.0, 700)))});
  El texts = ui::column({label(g.subject, styled(labelStyle(), pal.ink, std::nullopt, 600), 2),
                         label(std::to_string(g.count) + (g.count == 1 ? " paper" : " papers"), styled(metaStyle(), pal.inkMuted))},
                        2, ui::MainAlign::start, ui::CrossAlign::start);
  El card = ui::box({.width = width,
                     .padding = {12, 12, 12, 12},
                     .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14},
                     .semanticRole = "button",
                     .semanticLabel = g.subject,
                     .child = ui::row({badge, ui::sized(12, NAN), ui::expanded(texts), deskIcon(DeskIcon::chevron, 18, pal.inkMuted)})});
  return tapTarget(std::move(card), std::move(onTap));
}

// The negative flag tints the icon and the text together. It is meant for a marking chip that
// knows only penalties, and the other facts keep the default.
El fact(const app::MockPalette& pal, DeskIcon icon, const std::string& text, bool negative = false) {
  ui::Color iconColor = negative ? ui::Color(kNegativeRed) : pal.inkMuted;
  ui::Color textColor = negative ? ui::Color(kNegativeRed) : pal.ink;
  return ui::box({.padding = {10, 5, 10, 5},
                  .decoration = {.color = pal.wash, .radius = 999},
                  .semanticRole = "fact",
                  .semanticLabel = text,
                  .child = ui::row({deskIcon(icon, 14, iconColor), ui::sized(6, NAN),
                                    label(text, styled(metaStyle(), textColor, std::nullopt, 600))})});
}

El attemptRow(const app::MockPalette& pal, const app::DremaAttemptSummary& a, int64_t now,
              std::function<void()> onOpen, std::function<void()> onDelete) {
  AttemptLines lines = attemptLines(a, now);
  const bool submitted = a.isSubmitted();
  El lead = submitted ? deskIcon(DeskIcon::factCheck, 20, pal.accentDeep) : deskIcon(DeskIcon::timeLapse, 20, pal.inkMuted);
  El texts = ui::column({label(lines.title, styled(labelStyle(), pal.ink, std::nullopt, 600)),
                         label(lines.subtitle, styled(metaStyle(), pal.inkMuted))},
                        2, ui::MainAlign::start, ui::CrossAlign::start);
  // The trash is a tap target of its own, so it never opens the attempt.
  El trash = ui::gestures({.behavior = ui::HitBehavior::opaque,
                           .onTap = [onDelete](ui::Point) { if (onDelete) onDelete(); },
                           .child = ui::box({.padding = {8, 8, 8, 8},
                                             .semanticRole = "button",
                                             .semanticLabel = "Delete attempt",
                                             .child = deskIcon(DeskIcon::trash, 18, pal.inkMuted)})});
  El row = ui::box({.padding = {4, 10, 4, 10},
                    .semanticRole = "attempt",
                    .semanticLabel = lines.title + " \u2014 " + lines.subtitle,
                    .child = ui::row({lead, ui::sized(12, NAN), ui::expanded(texts), trash,
                                      deskIcon(DeskIcon::chevron, 18, pal.inkMuted)})});
  return tapTarget(std::move(row), std::move(onOpen));
}

}  // namespace

// ---- the paper card ----

El paperDetail(PaperDetailProps p) {
  // The palette is dereferenced before anything is built, so the caller must pass one. The
  // callbacks may be left empty as far as the attempt rows go, because those test them before
  // calling.
  const app::MockPalette& pal = *p.palette;
  const app::DremaPaper& paper = p.paper;
  ui::TextStyle yearStyle = styled(headingStyle(), pal.accentDeep);
  yearStyle.tabularFigures = true;
  std::vector<El> parts;
  // A paper without a subject is titled by its exam, and the semantic label of the whole card uses
  // the same fallback.
  parts.push_back(ui::row({ui::flexible(1, label(paper.subject.empty() ? paper.exam : paper.subject,
                                                 styled(headingStyle(), pal.ink, 22.0, 700)), false),
                           ui::sized(10, NAN), label(std::to_string(paper.year), yearStyle)},
                          0, ui::MainAlign::start, ui::CrossAlign::end));
  parts.push_back(label(paper.exam + " \u00b7 the full paper, as it appeared.", styled(metaStyle(), pal.inkMuted)));
  // Facts are added only when their value is known: zero questions, zero minutes or no marking
  // leave that fact out, and with none left the wrap is omitted so that it adds no gap to the
  // column.
  std::vector<El> facts;
  if (int64_t n = paper.questionCount(); n > 0) facts.push_back(fact(pal, DeskIcon::question, std::to_string(n) + " questions"));
  if (paper.durationMins > 0) facts.push_back(fact(pal, DeskIcon::clock, std::to_string(paper.durationMins) + " min"));
  if (auto chip = markingChip(paper.sections))
    facts.push_back(fact(pal, chip->negative ? DeskIcon::minus : DeskIcon::factCheck, chip->text, chip->negative));
  if (!facts.empty()) parts.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(facts)}));

  auto mock = highlighterButton({.label = "Timed Mock test", .icon = DeskIcon::timer, .onPressed = p.onStartMock,
                                 .palette = &pal, .expand = true});
  auto learning = highlighterButton({.label = "Learning mode with Ruvo", .icon = DeskIcon::sparkle,
                                     .onPressed = p.onStartLearning, .palette = &pal,
                                     .expand = true, .fill = pal.teal, .foreground = ui::Color(0xFFFFFFFF)});
  // Side by side from 460 wide, mock first; stacked below that, learning first.
  if (p.width >= 460) {
    // The width here is the inner width. The overlay passes its column width less the card's two
    // paddings of 18, so this layout starts at a column of 496, which is a screen 528 wide.
    parts.push_back(ui::row({ui::expanded(mock), ui::sized(12, NAN), ui::expanded(learning)}));
  } else {
    parts.push_back(ui::column({learning, mock}, 10, ui::MainAlign::start, ui::CrossAlign::stretch));
  }

  // The section also appears while attempts are loading and none are known yet. Once loading has
  // ended with an empty list, the divider and the heading go away too.
  if (p.attemptsLoading || !p.attempts.empty()) {
    parts.push_back(ui::box({.height = 1, .decoration = {.color = pal.glassEdge}}));
    std::vector<El> heading{ui::expanded(eyebrow("Your attempts", pal))};
    if (p.attemptsLoading) heading.push_back(spinner(pal, 16));
    parts.push_back(ui::row(std::move(heading)));
    for (const auto& a : p.attempts) {
      auto open = p.onOpenAttempt;
      auto del = p.onDeleteAttempt;
      // The closures copy the attempt and the callbacks, because a refers into p, which is gone
      // once this function returns while the row can still be tapped.
      parts.push_back(attemptRow(pal, a, p.nowEpochSeconds, [open, a] { if (open) open(a); },
                                 [del, a] { if (del) del(a); }));
    }
  }
  return ui::box({.padding = {18, 18, 18, 18},
                  .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 16},
                  .semanticRole = "paper",
                  .semanticLabel = paper.subject.empty() ? paper.exam : paper.subject,
                  .child = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch)});
}

// ---- the overlay ----

namespace {

class PapersElement : public ui::StatefulElement {
 public:
  // The element only carries the props. What the user has chosen is kept in PapersState.
  explicit PapersElement(PapersOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  PapersOverlayProps props;
};

class PapersState : public ui::State {
 public:
  // Reads the props from the element on each call instead of keeping a copy, so a handler works
  // with the props the element holds when it runs.
  const PapersOverlayProps& p() const { return element<PapersElement>().props; }

  void initState() override {
    search_ = std::make_shared<ui::TextFieldController>();
    // Typing has to rebuild the screen because the subject cards are filtered during build.
    search_->onChanged = [this](const std::string&) { setState(); };
    if (app::AppState* s = p().state) listener_ = s->addListener([this] { setState(); });
    // Loading is put off until after the frame, so it does not run in the middle of initState. The
    // state may be gone by then, so the callback tests the weak pointer before it touches this.
    root().afterFrame([this, alive = std::weak_ptr<void>(liveness())] {
      if (alive.expired()) return;
      if (app::AppState* s = p().state) {
        (void)s->loadPapers();
        (void)s->loadDueReviews();
      }
    });
  }
  void dispose() override {
    // The listener and the search callback both capture this, so both must be detached before the
    // state goes. The controller is shared and can outlive it.
    if (app::AppState* s = p().state) s->removeListener(listener_);
    search_->onChanged = nullptr;
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    double screen = root().viewSize().width;
    // Leaves 16 on each side within limits: a screen of 400 gives 368, one of 1000 stops at 640
    // and one of 250 is held at 280. It must be set before content runs, because the cards compute
    // their widths from it.
    width_ = std::clamp(screen - 32, 280.0, 640.0);
    // The top padding of 72 keeps the heading clear of the back button, which starts at 16 and is
    // 44 high, so it ends at 60.
    El column = ui::box({.width = width_, .padding = {0, 72, 0, 48},
                         .child = ui::column(content(pal), 16, ui::MainAlign::start, ui::CrossAlign::stretch)});
    El scroll = ui::scrollView({.child = ui::align(ui::Alignment::topCenter(), std::move(column))});
    El back = tapTarget(ui::box({.width = 44, .height = 44,
                                 .decoration = {.color = pal.wash, .circle = true},
                                 .semanticRole = "button", .semanticLabel = "Back",
                                 .child = ui::center(deskIcon(DeskIcon::back, 20, pal.ink))}),
                        p().onBack);
    // The back button is a later child of the stack and not part of the scrolled column, so it
    // stays in place above the content as the list moves.
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                    .children = {ui::fill(std::move(scroll)), ui::positioned({.left = 16, .top = 16, .child = back})}});
  }

 private:
  std::vector<El> content(const app::MockPalette& pal) {
    app::AppState* s = p().state;
    std::vector<El> parts;
    parts.push_back(label("Practice", styled(displayStyle(), pal.ink)));
    parts.push_back(label("Guess first \u2014 Ruvo explains, starting from your answer.", styled(bodyStyle(), pal.inkMuted), 2));
    El quickPane = ui::row({ui::expanded(ui::column({label("Quick practice", styled(headingStyle(), pal.ink)),
                                                 label("A mix of questions \u2014 no timer.", styled(metaStyle(), pal.inkMuted))},
                                                4, ui::MainAlign::start, ui::CrossAlign::start)),
                        highlighterButton({.label = "Start", .icon = DeskIcon::play, .onPressed = [this] { quick(); }, .palette = &pal})});
    parts.push_back(glassPane({.palette = &pal, .child = quickPane, .insets = ui::Insets::all(16)}));
    // The banner is shown only with a state and at least one due review, so its count is never
    // zero.
    if (s && !s->dueReviews.empty()) {
      std::string text = std::to_string(s->dueReviews.size()) + " due for review \u2014 come back to the ones you flagged.";
      El banner = ui::box({.padding = {14, 12, 14, 12},
                           .decoration = {.color = pal.accent.withOpacity(0.16), .borderColor = pal.accent.withOpacity(0.5),
                                          .borderWidth = 1, .radius = 14},
                           .semanticRole = "button",
                           .semanticLabel = text,
                           .child = ui::row({deskIcon(DeskIcon::history, 20, pal.accentDeep), ui::sized(10, NAN),
                                             ui::expanded(label(text, styled(labelStyle(), pal.ink), 2)),
                                             deskIcon(DeskIcon::arrowRight, 18, pal.accentDeep)})});
      parts.push_back(tapTarget(std::move(banner), [this] { revisit(); }));
    }
    parts.push_back(eyebrow("Browse by exam", pal));
    // A missing state counts as loading. The browser also gives way to the spinner while
    // paperLoading is set, so its chips and the card cannot be tapped during that time.
    if (!s || s->papersLoading || s->paperLoading) {
      parts.push_back(ui::box({.height = 80, .child = spinner(pal)}));
    } else if (s->papers.empty()) {
      parts.push_back(emptyPapers(pal));
    } else {
      for (auto& el : browser(pal)) parts.push_back(std::move(el));
    }
    return parts;
  }

  El emptyPapers(const app::MockPalette& pal) {
    app::AppState* s = p().state;
    // Called only when there is a state, the papers are not loading and the list is empty, so s is
    // used here without a test.
    SurfaceStatusKind kind = classifySurfaceError(s->papersError, true);
    // Loading was already ruled out in content, so that result is shown as an empty list instead
    // of a wait that would not end.
    if (kind == SurfaceStatusKind::loading) kind = SurfaceStatusKind::empty;
    auto signIn = p().onSignIn;
    return ui::box({.padding = {12, 12, 12, 12},
                    .decoration = {.color = pal.wash, .radius = 16},
                    .child = surfaceStatus(panelStatus({.palette = &pal, .kind = kind,
                                            .title = "No previous-year papers yet",
                                            .message = "Try Quick practice above while papers are being added.",
                                            .onSignIn = [signIn] { if (signIn) signIn(); },
                                            .onRetry = [s] { (void)s->reloadPapers(); },
                                            .unboundedHeight = true}))});
  }

  // Needs a non-null state, which content has checked. It shows the exam chips and below them
  // either the subject step or the year step, depending on what has been chosen.
  std::vector<El> browser(const app::MockPalette& pal) {
    const auto& papers = p().state->papers;
    auto groups = examGroups(papers);
    if (groups.empty()) return {};
    // Until an exam is tapped the first group is used, which is the one with the most papers.
    // chosenExam_ stays unset meanwhile, so the default follows the papers when they are reloaded.
    std::string exam = chosenExam_ ? *chosenExam_ : groups.front().exam;
    std::vector<El> out;
    std::vector<El> chips;
    // Each chip's closure holds its own copy of the exam name, since g refers into a vector that
    // ends with this function.
    for (const auto& g : groups)
      chips.push_back(examChip(pal, g, g.exam == exam, [this, e = g.exam] { selectExam(e); }));
    out.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)}));
    auto subjects = subjectGroups(papers, exam);
    // With a single subject there is nothing to pick, so the years appear at once and without a
    // way back. chosenSubject_ stays unset in this case, which means that a chosen year can exist
    // without a chosen subject.
    if (!chosenSubject_ && subjects.size() == 1) {
      for (auto& el : yearStep(pal, exam, subjects.front().subject, false)) out.push_back(std::move(el));
    } else if (!chosenSubject_) {
      for (auto& el : subjectStep(pal, exam, subjects)) out.push_back(std::move(el));
    } else {
      // The way back is offered only when the exam has more than one subject to return to.
      for (auto& el : yearStep(pal, exam, *chosenSubject_, subjects.size() > 1)) out.push_back(std::move(el));
    }
    return out;
  }

  std::vector<El> subjectStep(const app::MockPalette& pal, const std::string& exam, const std::vector<SubjectGroup>& all) {
    std::vector<El> out{eyebrow("Pick a subject", pal)};
    // Only lists of nine or more subjects get a search field. Shorter ones show all their cards at
    // a glance.
    if (all.size() > 8) {
      std::vector<El> field{deskIcon(DeskIcon::search, 16, pal.inkMuted), ui::sized(8, NAN),
                            ui::expanded(ui::textField({.controller = search_, .placeholder = "Search " + exam + " subjects\u2026"}))};
      if (!search_->text().empty()) {
        // The button empties the field and asks for a rebuild itself, so the full list returns
        // without relying on setText to report the change.
        field.push_back(tapTarget(ui::box({.padding = {6, 6, 6, 6}, .semanticRole = "button", .semanticLabel = "Clear search",
                                           .child = deskIcon(DeskIcon::close, 14, pal.inkMuted)}),
                                  [this] { search_->setText(""); setState(); }));
      }
      out.push_back(ui::align(ui::Alignment::centerLeft(),
                              ui::box({.maxWidth = 360, .padding = {10, 2, 6, 2},
                                       .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                                       .child = ui::row(std::move(field))})));
    }
    auto visible = search_->text().empty() ? all : matchingSubjects(all, search_->text());
    // The message quotes the search as typed, while the matching ignores case and surrounding
    // blanks.
    if (visible.empty()) {
      out.push_back(label(noSubjectMatchText(search_->text()), styled(bodyStyle(), pal.inkMuted), 2));
      return out;
    }
    int columns = width_ >= 460 ? 2 : 1;
    // The gap of 12 is taken off before dividing: a width of 640 gives two cards of 314, and below
    // 460 a single card takes the full width.
    double cardWidth = (width_ - (columns - 1) * 12) / columns;
    std::vector<El> cards;
    for (const auto& g : visible)
      cards.push_back(subjectCard(pal, g, cardWidth, [this, subj = g.subject] { selectSubject(subj); }));
    out.push_back(ui::wrap({.spacing = 12, .runSpacing = 12, .children = std::move(cards)}));
    return out;
  }

  std::vector<El> yearStep(const app::MockPalette& pal, const std::string& exam, const std::string& subject, bool crumb) {
    app::AppState* s = p().state;
    std::vector<El> out;
    if (crumb) {
      // Going back clears the subject and the year together, so no card of the left subject
      // remains. The search text is kept, and the list returns filtered as it was.
      El backPart = tapTarget(ui::box({.semanticRole = "button", .semanticLabel = "Back to " + exam + " subjects",
                                       .child = ui::row({deskIcon(DeskIcon::back, 16, pal.accentDeep), ui::sized(6, NAN),
                                                         label(exam, styled(labelStyle(), pal.accentDeep, std::nullopt, 600))})}),
                              [this] { setState([&] { chosenSubject_.reset(); chosenYear_.reset(); }); });
      out.push_back(ui::row({backPart, ui::sized(8, NAN), label("\u203a", styled(labelStyle(), pal.inkMuted)), ui::sized(8, NAN),
                             ui::flexible(1, label(subject, styled(labelStyle(), pal.ink)), false)}));
    }
    out.push_back(eyebrow("Pick a year", pal));
    auto years = yearsOf(s->papers, exam, subject);
    std::vector<El> chips;
    for (size_t i = 0; i < years.size(); ++i) {
      int64_t y = years[i];
      // The years come newest first, so index 0 is the latest. An unset chosenYear_ equals no
      // year, so no chip is drawn selected until one is tapped.
      chips.push_back(yearChip(pal, y, i == 0, chosenYear_ == y, [this, exam, subject, y] { selectYear(exam, subject, y); }));
    }
    out.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)}));
    // The paper is looked up again in each build, so after a reload the card shows the current
    // record, or disappears if no paper has that year any more.
    const app::DremaPaper* paper = chosenYear_ ? paperFor(s->papers, exam, subject, *chosenYear_) : nullptr;
    if (paper) {
      // The handlers capture the id and not the pointer, because the pointer refers into the app
      // state's list, which can be replaced before a tap.
      int64_t id = paper->id;
      // The attempts come from the app state, where selectYear asked for those of this paper. The
      // time is taken once per build, in seconds, so all rows measure their age against the same
      // moment.
      out.push_back(paperDetail({.palette = &pal,
                                 .paper = *paper,
                                 .onStartMock = [this, id] { keep(pick(id, "mock")); },
                                 .onStartLearning = [this, id] { keep(pick(id, "coach")); },
                                 .attempts = s->paperAttempts,
                                 .attemptsLoading = s->paperAttemptsLoading,
                                 .onOpenAttempt = [this, id](const app::DremaAttemptSummary& a) { keep(openAttempt(id, a)); },
                                 .onDeleteAttempt = [this](const app::DremaAttemptSummary& a) { keep(confirmDelete(a)); },
                                 .nowEpochSeconds = static_cast<int64_t>(root().scheduler().epochMillis() / 1000),
                                 .width = width_ - 36}));
    }
    return out;
  }

  // ---- actions ----
  void quick() {
    // The paper attempt is ended before the coach opens, so the app state has already left the
    // paper when the next page takes over.
    if (app::AppState* s = p().state) s->endPaperAttempt();
    if (p().onOpenCoach) p().onOpenCoach();
  }
  void revisit() {
    app::AppState* s = p().state;
    // Tested again at the tap, because the reviews can have changed since the banner was built.
    if (!s || s->dueReviews.empty()) return;
    s->startCoachFromReviews();
    if (p().onOpenCoach) p().onOpenCoach();
  }
  // Subject, year and search text belong to the exam being left, so all three are reset. A
  // leftover search could otherwise hide the new exam's subjects.
  void selectExam(const std::string& exam) {
    setState([&] {
      chosenExam_ = exam;
      chosenSubject_.reset();
      chosenYear_.reset();
    });
    search_->setText("");
  }
  // The year is reset because the new subject may have no paper for it. The search text stays for
  // the way back.
  void selectSubject(const std::string& subject) {
    setState([&] {
      chosenSubject_ = subject;
      chosenYear_.reset();
    });
  }
  // The choice is stored first, so the card can appear while its attempts are still loading. The
  // year chips exist only when there is a state, so s is not tested here.
  void selectYear(const std::string& exam, const std::string& subject, int64_t year) {
    setState([&] { chosenYear_ = year; });
    app::AppState* s = p().state;
    if (const app::DremaPaper* paper = paperFor(s->papers, exam, subject, year)) (void)s->loadPaperAttempts(paper->id);
  }

  // The parameters are taken by value because the coroutine goes on after the tap handler that
  // started it has returned. References would dangle after the first wait.
  async::Task<void> pick(int64_t paperId, std::string mode) {
    app::AppState* s = p().state;
    if (!s) co_return;
    auto opening = s->openPaper(paperId, mode);
    auto paper = co_await std::move(opening).guardedBy(liveness());
    // Without a paper the user stays on this screen, and neither page is opened.
    if (!paper) co_return;
    // Only "mock" leads to the exam page, and other modes go to the coach. The callback is copied
    // into a local first, so it stays alive during the call even if opening the page replaces this
    // element.
    auto next = mode == "mock" ? p().onOpenExam : p().onOpenCoach;
    if (next) next();
  }

  async::Task<void> openAttempt(int64_t paperId, app::DremaAttemptSummary a) {
    app::AppState* s = p().state;
    if (!s) co_return;
    // A submitted attempt is opened for review. An unfinished one is opened as a mock with its own
    // id, so that this attempt is resumed. Both lead to the exam page.
    auto opening = a.isSubmitted() ? s->openAttemptForReview(paperId, a.id) : s->openPaper(paperId, "mock", a.id);
    auto paper = co_await std::move(opening).guardedBy(liveness());
    if (paper && p().onOpenExam) p().onOpenExam();
  }

  async::Task<void> confirmDelete(app::DremaAttemptSummary a) {
    // The palette pointer is read before the wait and passed to the dialog by value, so the
    // dialog's builder does not need this.
    const app::MockPalette* pal = p().palette;
    auto asking = root().overlays().showDialog([pal](ui::Closer close) { return deleteDialog(*pal, std::move(close)); });
    std::any answer = co_await std::move(asking).guardedBy(liveness());
    // The pointer form of any_cast gives null for an empty answer or another type instead of
    // throwing, so a dialog that closes without a bool counts as a refusal.
    const bool* yes = std::any_cast<bool>(&answer);
    if (!yes || !*yes) co_return;
    // The state is read only after the answer, since the props may have changed while the dialog
    // was open.
    app::AppState* s = p().state;
    if (!s) co_return;
    auto deleting = s->deletePaperAttempt(a.id);
    (void)co_await std::move(deleting).guardedBy(liveness());
  }

  // Static, because it needs nothing but the palette and the closer. Both buttons close with a
  // bool, the type confirmDelete looks for, so a different type here would turn "Delete" into a
  // refusal.
  static El deleteDialog(const app::MockPalette& pal, ui::Closer close) {
    auto action = [close](const std::string& text, bool result, ui::Color colour, int weight) {
      return tapTarget(ui::box({.padding = {14, 8, 14, 8}, .semanticRole = "button", .semanticLabel = text,
                                .child = label(text, styled(labelStyle(), colour, std::nullopt, weight))}),
                       [close, result] { close(result); });
    };
    El body = ui::column({label("Delete this attempt?", styled(headingStyle(), pal.ink)),
                          label("This removes your answers, underlines and rough work for this attempt. It cannot be undone.",
                                styled(bodyStyle(), pal.inkMuted), 4),
                          ui::row({ui::spacer(), action("Cancel", false, pal.ink, 500),
                                   action("Delete", true, kWarningRed, 700)})},
                         14, ui::MainAlign::start, ui::CrossAlign::stretch);
    return ui::center(ui::box({.width = 380,
                               .padding = {20, 20, 20, 14},
                               .decoration = {.color = pal.paper, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 18},
                               .semanticRole = "dialog",
                               .semanticLabel = "Delete this attempt?",
                               .child = ui::box({.decoration = {.color = pal.glass, .radius = 18}, .child = body})}));
  }

  // Holds running coroutines in the state, as a task dropped at the end of a tap handler would
  // have no owner. Finished ones are removed when the next one arrives, so the list does not grow
  // with each tap.
  void keep(async::Task<void> t) {
    std::erase_if(tasks_, [](const async::Task<void>& k) { return k.done(); });
    tasks_.push_back(std::move(t));
  }

  std::shared_ptr<ui::TextFieldController> search_;
  int listener_ = 0;
  // Set again at the start of each build, so the initial value does not reach the layout.
  double width_ = 600;
  // An unset exam means the default one. The year is cleared whenever the exam or the subject
  // changes, so it always refers to the list of years on show.
  std::optional<std::string> chosenExam_, chosenSubject_;
  std::optional<int64_t> chosenYear_;
  std::vector<async::Task<void>> tasks_;
};

// Defined out here because PapersState has to be a complete type, and it is declared after the
// element.
std::unique_ptr<ui::State> PapersElement::createState() const { return std::make_unique<PapersState>(); }

}  // namespace

El papersOverlay(PapersOverlayProps p) { return std::make_shared<PapersElement>(std::move(p)); }

}  // namespace plumo::desk
