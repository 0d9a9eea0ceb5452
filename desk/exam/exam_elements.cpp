/*
 * Turns exam data and callbacks passed in by the caller into element trees, keeping nothing
 * between calls. Small text and status rules (counts, labels, percentage, status kind) feed the
 * builders, and the larger builders assemble smaller ones: the answer sheet joins its cells,
 * legend and submit button, and the status page joins the exit button, subject filter and status
 * panel. Taps leave through the caller's callbacks, which are copied or moved into the elements
 * because the props are gone once a builder returns. Question positions are zero-based in data and
 * callbacks but one-based in what is shown or read out.
 */
#include "desk/exam/exam_elements.h"

#include <cmath>

#include "desk/exam/question_slip.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::desk {

namespace {

using ui::El;

// `top` laid over an opaque `under`.
ui::Color over(ui::Color top, ui::Color under) {
  // The weight of `top`: at 0 the result is `under`, at 1 it is `top`.
  double a = top.a();
  // Channels are fractions from 0 to 1, blended and then scaled to 0–255. A full channel at half
  // opacity over an empty one gives 0.5 * 255 = 127.5, which lround takes to 128.
  auto mix = [&](double t, double u) { return static_cast<uint32_t>(std::lround((t * a + u * (1 - a)) * 255)); };
  // The alpha byte is fixed at 0xFF, so the result is opaque whatever `top` was. That is right
  // only while `under` is opaque too, since its own alpha is never read.
  return ui::Color(0xFF000000u | mix(top.r(), under.r()) << 16 | mix(top.g(), under.g()) << 8 | mix(top.b(), under.b()));
}

// Puts the tap handler inside a region that shows the pointer cursor. It does not test `onTap`:
// submitButton and ghostNav return before reaching it when they are inactive, while answerSheet
// and subjectFilter pass lambdas that check the caller's callback at tap time.
El clickable(El child, std::function<void()> onTap) {
  return ui::mouseRegion({.cursor = "pointer", .child = tapTarget(std::move(child), std::move(onTap))});
}

}  // namespace

// Skipped questions count towards the total but not as answered: one answered, one skipped and one
// untouched give "1 / 3". An empty list gives "0 / 0".
std::string sheetCount(const std::vector<QStatus>& statuses) {
  int answered = 0;
  for (QStatus s : statuses) answered += s == QStatus::answered;
  return std::to_string(answered) + " / " + std::to_string(statuses.size());
}

// The order matters: a graded paper reads "Submitted" even if `submitting` is still set, and the
// count appears only when neither flag is on.
std::string submitLabel(int answered, bool graded, bool submitting) {
  if (graded) return "Submitted";
  if (submitting) return "Scoring…";
  return "Submit paper · " + std::to_string(answered) + " answered";
}

// The early return avoids 0 / 0, whose NaN has no defined conversion to int. The casts keep the
// division out of integer arithmetic, which would drop the fraction: 5 of 12 is 41.67 and gives
// 42, and 1 of 8 is 12.5 and gives 13.
int percentCorrect(const app::DremaGradeResult& r) {
  if (r.total == 0) return 0;
  return static_cast<int>(std::round(static_cast<double>(r.correct) / static_cast<double>(r.total) * 100));
}

// The percentage comes from the number of correct questions, not from the marks. With 7.5 of 12
// marks and 5 of 12 questions correct the line ends in 42%, not 63%.
std::string scoreLine(const app::DremaGradeResult& r) {
  return "Score " + fmt(r.score) + " / " + fmt(r.maxScore) + " marks · " + std::to_string(r.answered) + " answered · " +
         std::to_string(percentCorrect(r)) + "%";
}

// The fixed widths add up to 404, so a page of 824 leaves exactly 420 and counts as wide, while
// 823 leaves 419 and does not.
bool isWideExamPage(double width) { return width - 80 - 300 - 24 >= 420; }

// Loading wins over any error left from before, and no error at all means there is simply nothing
// to show. Some error messages also mean an empty paper, so these are picked out by their wording
// before the general classifier sees them.
SurfaceStatusKind examStatusKind(bool loading, const std::optional<std::string>& error) {
  if (loading) return SurfaceStatusKind::loading;
  if (!error) return SurfaceStatusKind::empty;
  std::string lower = *error;
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // of non-ASCII text can have where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matching is on part of the lowercased message, so "No questions found" counts as empty.
  // Changing the wording of such messages elsewhere can turn an empty page into an error page.
  if (lower.find("no question") != std::string::npos || lower.find("available yet") != std::string::npos)
    return SurfaceStatusKind::empty;
  // The classifier gets the message as it came, not the lowercased copy.
  return classifySurfaceError(error);
}

std::string emptyExamTitle(const std::optional<std::string>& subject) {
  return subject ? "No " + *subject + " questions yet." : "No questions yet.";
}

// Any status other than answered or skipped is read out as "not tried".
std::string cellLabel(int number, QStatus status) {
  const char* state = status == QStatus::answered ? "answered" : status == QStatus::skipped ? "skipped" : "not tried";
  return "Question " + std::to_string(number) + ", " + state;
}

// Fill and border carry separate facts: the fill says answered, the border says current first and
// answered second. A current, answered cell is therefore ink-filled with a thicker accent border.
// `number` is one-based.
El sheetCell(const app::MockPalette& pal, int number, QStatus status, bool current, std::function<void()> onTap) {
  bool answered = status == QStatus::answered;
  ui::Color border = current ? pal.accent : answered ? pal.ink : pal.inkMuted.withOpacity(0.4);
  El circle = ui::box({.width = 34, .height = 34,
                       .decoration = {.color = answered ? pal.ink : ui::Color(0), .borderColor = border,
                                      .borderWidth = current ? 2.0 : 1.3, .circle = true},
                       .semanticRole = "button", .semanticLabel = cellLabel(number, status),
                       .semanticStates = current ? uint32_t(ui::kSemanticSelected) : 0u,
                       .child = ui::center(ui::text(std::to_string(number), examStyle(answered ? onInk(pal) : pal.inkMuted, 12, 600)))});
  // The folded corner is laid over the finished circle, and the tap handler goes on after that, so
  // it covers the stack as a whole.
  if (status == QStatus::skipped)
    circle = ui::stack(ui::StackProps{.children = {circle, ui::positioned({.top = 0, .right = 0, .child = dogEar(pal, 10)})}});
  return clickable(circle, std::move(onTap));
}

El examLegend(const app::MockPalette& pal) {
  auto key = [&](El mark, const char* label) {
    return ui::row({mark, ui::sized(6, NAN), ui::text(label, examStyle(pal.inkMuted, 12))});
  };
  El filled = ui::box({.width = 10, .height = 10, .decoration = {.color = pal.ink, .circle = true}});
  El open = ui::box({.width = 10, .height = 10, .decoration = {.borderColor = pal.inkMuted, .borderWidth = 1.3, .circle = true}});
  return ui::wrap({.spacing = 14, .runSpacing = 6,
                   .children = {key(filled, "Answered"), key(open, "Not tried"), key(dogEar(pal, 10), "Skipped")}});
}

El submitButton(const app::MockPalette& pal, const std::string& label, bool enabled, std::function<void()> onTap) {
  El b = ui::box({.height = 44,
                  .decoration = {.color = enabled ? pal.ink : pal.wash, .borderColor = enabled ? pal.ink : pal.glassEdge,
                                 .borderWidth = 1, .radius = 12},
                  .semanticRole = "button", .semanticLabel = label,
                  .child = ui::center(ui::text(label, examStyle(enabled ? onInk(pal) : pal.inkMuted, 14, 600)))});
  // A disabled button is returned without the tap wrapper, so `onTap` is dropped and the pointer
  // cursor does not appear.
  if (!enabled) return b;
  return clickable(b, std::move(onTap));
}

// `palette` must not be null, as it is dereferenced at once. `current` is a zero-based index; a
// value outside the list just leaves no cell marked as current.
El answerSheet(AnswerSheetProps p) {
  const app::MockPalette& pal = *p.palette;
  int answered = 0;
  for (QStatus s : p.statuses) answered += s == QStatus::answered;
  std::vector<El> cells;
  for (size_t i = 0; i < p.statuses.size(); ++i) {
    // Copied so that the cell's lambda owns its callback after `p` is gone. The third cell has i =
    // 2, shows 3 and calls jump(2); without a callback the tap does nothing.
    auto jump = p.onJump;
    cells.push_back(sheetCell(pal, static_cast<int>(i) + 1, p.statuses[i], static_cast<int>(i) == p.current,
                              [jump, i] { if (jump) jump(static_cast<int>(i)); }));
  }
  El grid = ui::wrap({.spacing = 10, .runSpacing = 10, .children = std::move(cells)});
  // When the sheet fills its space the grid takes the spare height and scrolls, so a long paper
  // does not push the legend and submit button out. Otherwise the grid keeps its natural height.
  if (p.fills) grid = ui::expanded(ui::scrollView({.child = grid}));
  // Blocks a second submission while one is under way and any after grading.
  bool enabled = !p.graded && !p.submitting;
  std::vector<El> parts{
      ui::row({eyebrow("Answer sheet", pal), ui::spacer(), ui::text(sheetCount(p.statuses), examStyle(pal.ink, 13, 600))}),
      grid,
      ui::box({.height = 1, .decoration = {.color = pal.glassEdge}}),
      examLegend(pal),
      submitButton(pal, submitLabel(answered, p.graded, p.submitting), enabled, p.onSubmit)};
  return glassPane({.palette = &pal, .child = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch),
                    .insets = ui::Insets::all(16), .fill = p.fills});
}

El ghostNav(const app::MockPalette& pal, DeskIcon icon, const std::string& label, std::function<void()> onTap) {
  // An empty callback is how a caller switches the button off: it is drawn at half opacity and
  // gets no tap handler. examNav relies on this for "Previous".
  bool active = static_cast<bool>(onTap);
  ui::Color c = active ? pal.ink : pal.inkMuted.withOpacity(0.5);
  El b = ui::box({.padding = {10, 8, 12, 8}, .semanticRole = "button", .semanticLabel = label,
                  .child = ui::row({deskIcon(icon, 18, c), ui::sized(6, NAN), ui::text(label, examStyle(c, 14, 600))})});
  if (!active) return b;
  return clickable(b, std::move(onTap));
}

El examNav(ExamNavProps p) {
  const app::MockPalette& pal = *p.palette;
  El skip = clickable(ui::box({.padding = {12, 8, 14, 8},
                               .decoration = {.borderColor = pal.accent, .borderWidth = 1.3, .radius = 12},
                               .semanticRole = "button", .semanticLabel = "Skip for now",
                               .child = ui::row({deskIcon(DeskIcon::book, 16, pal.accentDeep), ui::sized(6, NAN),
                                                 ui::text("Skip for now", examStyle(pal.accentDeep, 14, 600))})}),
                      p.onSkip);
  El forward;
  // The submit button needs both the last question and a submit callback. On the last question
  // without one, "Next" stays in place.
  if (p.last && p.onSubmit) {
    forward = highlighterButton({.label = "Submit paper", .icon = DeskIcon::check, .onPressed = p.onSubmit, .palette = &pal});
  } else {
    // The button gets a callable in any case, and the lambda checks for a missing `onNext` when
    // tapped.
    auto next = p.onNext;
    forward = highlighterButton({.label = "Next", .icon = DeskIcon::arrowRight,
                                 .onPressed = [next] { if (next) next(); }, .palette = &pal});
  }
  return ui::wrap({.spacing = 12, .runSpacing = 8,
                   .children = {ghostNav(pal, DeskIcon::back, "Previous", p.onPrevious), skip, forward}});
}

El exitDot(const app::MockPalette& pal, std::function<void()> onTap) {
  return clickable(ui::box({.width = 40, .height = 40,
                            .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                            .semanticRole = "button", .semanticLabel = "Exit exam",
                            .child = ui::center(deskIcon(DeskIcon::back, 20, pal.ink))}),
                   std::move(onTap));
}

// The spoken label puts the count in words, "Answer sheet, 5 of 12 answered", where the screen
// shows "5 / 12".
El sheetButton(const app::MockPalette& pal, int answered, int total, std::function<void()> onTap) {
  std::string label = "Answer sheet, " + std::to_string(answered) + " of " + std::to_string(total) + " answered";
  return clickable(ui::box({.height = 40, .padding = {12, 0, 14, 0},
                            .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 20},
                            .semanticRole = "button", .semanticLabel = label,
                            .child = ui::row({deskIcon(DeskIcon::inbox, 18, pal.ink), ui::sized(6, NAN),
                                              ui::richText({.text = std::to_string(answered) + " / " + std::to_string(total),
                                                            .style = examStyle(pal.ink, 14, 600), .semanticRole = ""})})}),
                   std::move(onTap));
}

// Shows `clock` as given; the caller formats it. Tabular figures give the digits equal width, so
// the pill does not jitter as the time changes.
El timerPill(const app::MockPalette& pal, const std::string& clock) {
  return ui::box({.height = 40, .padding = {12, 0, 14, 0},
                  .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 20},
                  .child = ui::row({deskIcon(DeskIcon::clock, 16, pal.ink), ui::sized(6, NAN),
                                    ui::text(clock, {.family = "Inter, DejaVu Sans", .weight = 600, .size = 14,
                                                     .color = pal.ink, .tabularFigures = true})})});
}

// Has the same height, padding and corner radius as timerPill, but takes no callback and does not
// respond to taps.
El reviewingBadge(const app::MockPalette& pal) {
  return ui::box({.height = 40, .padding = {12, 0, 14, 0}, .decoration = {.color = pal.wash, .radius = 20},
                  .child = ui::row({deskIcon(DeskIcon::history, 16, pal.ink), ui::sized(6, NAN),
                                    ui::text("Reviewing", examStyle(pal.ink, 14, 600))})});
}

El toolButton(const app::MockPalette& pal, DeskIcon icon, const std::string& label, std::function<void()> onTap, bool active) {
  // The resting fill is flattened onto the paper colour, so content under the button does not show
  // through. The active fill stays translucent, a little stronger on dark palettes.
  ui::Color fill = active ? pal.accent.withOpacity(pal.isDark ? 0.22 : 0.16) : over(pal.glass, pal.paper);
  El b = ui::box({.width = 48, .height = 48,
                  .decoration = {.color = fill, .borderColor = active ? pal.accentDeep : pal.glassEdge, .borderWidth = 1,
                                 .circle = true, .shadow = ui::Shadow{.color = 0x22000000, .offset = {0, 3}, .blur = 10}},
                  .semanticRole = "button", .semanticLabel = label,
                  .child = ui::center(deskIcon(icon, 20, active ? pal.accentDeep : pal.ink))});
  return ui::tooltip(label, clickable(b, std::move(onTap)));
}

// No selection means all subjects. If `selected` matches none of `subjects`, no chip is lit, not
// even "All".
El subjectFilter(const app::MockPalette& pal, const std::vector<std::string>& subjects, const std::optional<std::string>& selected,
                 std::function<void(std::optional<std::string>)> onSelect) {
  auto chip = [&](const std::string& label, bool on, std::optional<std::string> value) {
    El c = ui::box({.height = 34, .padding = {14, 0, 14, 0},
                    .decoration = {.color = on ? pal.ink : pal.wash, .borderColor = on ? pal.ink : pal.glassEdge,
                                   .borderWidth = 1, .radius = 17},
                    .semanticRole = "button", .semanticLabel = label,
                    .child = ui::center(ui::text(label, examStyle(on ? onInk(pal) : pal.ink, 13, 600)))});
    // The lambda holds its own copies of the callback and the value, since the tap comes after
    // this function has returned. "All" passes nullopt, which clears the filter.
    return clickable(c, [onSelect, value] { if (onSelect) onSelect(value); });
  };
  std::vector<El> chips{chip("All", !selected, std::nullopt)};
  for (const auto& s : subjects) chips.push_back(chip(s, selected && *selected == s, s));
  // A sideways scroll takes whatever height it is given: the chips' own, not the page's nothing.
  return ui::box({.height = 34, .child = ui::scrollView({.axis = ui::Axis::horizontal, .child = ui::row(std::move(chips), 8)})});
}

El examStatus(ExamStatusProps p) {
  const app::MockPalette& pal = *p.palette;
  std::vector<El> parts{ui::row({exitDot(pal, p.onExit), ui::sized(12, NAN), ui::text("Question paper", examStyle(pal.ink, 20, 700))})};
  // The filter appears from four subjects upwards; with three or fewer there is none.
  if (p.subjects.size() > 3) parts.push_back(subjectFilter(pal, p.subjects, p.selected, p.onSelect));
  SurfaceStatusKind kind = examStatusKind(p.loading, p.error);
  SurfaceStatusProps s{.palette = &pal, .kind = kind, .onSignIn = p.onSignIn, .onRetry = p.onRetry};
  // Only the empty kind gets the exam's own title and icon. This includes errors that
  // examStatusKind reads as empty, so their message is replaced by "No questions yet." or the
  // version naming the subject.
  if (kind == SurfaceStatusKind::empty) {
    s.title = emptyExamTitle(p.selected);
    s.icon = DeskIcon::factCheck;
  }
  parts.push_back(ui::expanded(surfaceStatus(std::move(s))));
  return ui::column(std::move(parts), 16, ui::MainAlign::start, ui::CrossAlign::stretch);
}

// `missed` is supplied by the caller and is not worked out from `r` or checked against it.
El resultDialog(const app::MockPalette& pal, const app::DremaGradeResult& r, int missed, std::function<void()> onStudy,
                std::function<void()> onClose) {
  std::vector<El> parts{
      eyebrow("Paper scored", pal),
      ui::row({ui::text(std::to_string(r.correct), examStyle(pal.ink, 34, 700)),
               ui::text(" / " + std::to_string(r.total) + " correct", examStyle(pal.ink, 16, 600))},
              0, ui::MainAlign::start, ui::CrossAlign::end),
      ui::text(scoreLine(r), examStyle(pal.inkMuted, 13)),
      ui::richText({.text = "Your answers are marked on the paper — green is correct, red is where to look again.",
                    .style = examStyle(pal.ink, 13)})};
  // The study offer depends on the callback alone, not on `missed`, so a caller with nothing to
  // study must pass an empty `onStudy`.
  if (onStudy) {
    std::string n = std::to_string(missed);
    parts.push_back(ui::box({.padding = ui::Insets::all(12), .decoration = {.color = pal.accent.withOpacity(0.14), .radius = 12},
                             .child = ui::column({ui::richText({.text = "Work through the " + n +
                                                                          " you missed with Ruvo — guess again, then get it explained.",
                                                                  .style = examStyle(pal.ink, 13)}),
                                                  highlighterButton({.label = "Study " + n + " with Ruvo", .icon = DeskIcon::brain,
                                                                     .onPressed = onStudy, .palette = &pal, .expand = true})},
                                                 10, ui::MainAlign::start, ui::CrossAlign::stretch)}));
  }
  parts.push_back(ui::align(ui::Alignment::centerRight(),
                            highlighterButton({.label = "Review answers", .icon = DeskIcon::check, .onPressed = onClose, .palette = &pal})));
  return ui::center(ui::maxWidth(380, glassPane({.palette = &pal,
                                                 .child = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch),
                                                 .insets = ui::Insets::all(20)})));
}

}  // namespace plumo::desk
