/*
 * Shows the prompt to write next with its buttons, and the chip that repeats what the student
 * said. The bar keeps no progress of its own: index, strokes and callbacks come from the inputs,
 * and the buttons report back through those callbacks. promptCurrent decides between the prompt
 * view and the closing view, for the caption and the body alike. Finishing runs as a coroutine
 * that ends in a snack bar.
 */
#include "canvas/widgets/eval_prompt_bar.h"

#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::canvas {

namespace {
// An index equal to the list's size means that the last prompt is done. An empty list is never
// current, so the indexing in build stays in range.
bool promptCurrent(const EvalPromptInputs& in) {
  return in.promptIndex >= 0 && in.promptIndex < static_cast<int>(in.expected.size());
}
}  // namespace

// With 12 prompts, index 2 and 5 strokes this reads "WRITE · 3 of 12 · 5 strokes"; index 12 reads
// "All 12 written".
std::string evalCaption(const EvalPromptInputs& in) {
  const std::string n = std::to_string(in.expected.size());
  if (!promptCurrent(in)) return "All " + n + " written";
  return "WRITE  \u00b7  " + std::to_string(in.promptIndex + 1) + " of " + n + "  \u00b7  " + std::to_string(in.strokes) +
         " strokes";
}

std::string evalFinishedText(const std::optional<std::string>& path) {
  return path ? "Capture written to " + *path : "Nothing captured.";
}

ui::El evalBtn(EvalBtnProps p) {
  // The callback itself is the switch: an empty onTap makes the button disabled, which changes its
  // colours and role.
  bool enabled = static_cast<bool>(p.onTap);
  ui::Color fill = !enabled ? ui::Color(0x21FFFFFF) : p.primary ? ui::Color(0xFFF2A93B) : ui::Color(0x33FFFFFF);
  ui::Color ink = !enabled ? ui::Color(0x80FFFFFF) : p.primary ? ui::Color(0xFF4A2A05) : ui::Color(0xFFFFFFFF);
  ui::El pill = ui::box({.padding = ui::Insets::symmetric(14, 7),
                         .decoration = {.color = fill, .radius = 16},
                         .semanticRole = enabled ? (p.primary ? "button primary" : "button") : "button disabled",
                         .semanticLabel = p.label,
                         .child = ui::text(p.label, {.weight = 600, .size = 13, .color = ink})});
  // Returned without gestures or a pointer cursor, so the empty callback can never be called.
  if (!enabled) return pill;
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  g.onTap = [f = p.onTap](ui::Point) { f(); };
  g.child = std::move(pill);
  return ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(g))});
}

namespace {

// Declared ahead because BarElement names its state type as a template argument before that class
// is defined.
class BarState;
class BarElement : public ui::StatefulOf<BarState> {
 public:
  explicit BarElement(EvalPromptInputs i) : in(std::move(i)) {}
  EvalPromptInputs in;
};

class BarState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const EvalPromptInputs& in = element<BarElement>().in;
    bool current = promptCurrent(in);
    std::vector<ui::El> text;
    text.push_back(ui::text(evalCaption(in), {.weight = 600, .size = 11, .letterSpacing = 1.2, .color = 0xB3FFFFFF}));
    if (current) {
      text.push_back(ui::richText({.text = in.expected[static_cast<size_t>(in.promptIndex)],
                                   .style = {.weight = 600, .size = 24, .color = 0xFFFFFFFF},
                                   .maxLines = 3}));
    } else {
      text.push_back(ui::text("Finish to write the capture out.", {.size = 15, .color = 0xFFFFFFFF}));
    }
    std::vector<ui::El> buttons;
    if (current) {
      // On the first prompt Back gets an empty callback, which evalBtn shows as disabled.
      buttons.push_back(evalBtn({.label = "Back", .onTap = in.promptIndex > 0 ? in.onBack : std::function<void()>{}}));
      // Unlike the others, Skip falls back to a callback that does nothing, so it keeps its
      // enabled look.
      buttons.push_back(evalBtn({.label = "Skip", .onTap = in.onSkip ? in.onSkip : [] {}}));
      // Next stays disabled until at least one stroke is written; Skip is the way past an empty
      // prompt.
      buttons.push_back(evalBtn({.label = "Next", .onTap = in.strokes > 0 ? in.onNext : std::function<void()>{}, .primary = true}));
    }
    // Finish can be pressed at any point, but takes the accent colour only when Next is gone.
    buttons.push_back(evalBtn({.label = "Finish", .onTap = [this] { (void)finish(); }, .primary = !current}));
    return ui::box({.margin = ui::Insets::symmetric(16, 8),
                    .padding = ui::Insets::all(14),
                    .decoration = {.color = 0xE621314B, .radius = 16},
                    .semanticRole = "evaluation prompt bar",
                    .child = ui::row({ui::expanded(ui::flex({.axis = ui::Axis::vertical,
                                                             .crossAlign = ui::CrossAlign::start,
                                                             .mainSize = ui::MainSize::min,
                                                             .spacing = 4,
                                                             .children = std::move(text)})),
                                      ui::row(std::move(buttons), 8)},
                                     12, ui::MainAlign::start, ui::CrossAlign::center)});
  }

 private:
  async::Task<void> finish() {
    // Copied out of the element, since a rebuild during the call or the wait may put another
    // element in its place.
    auto onFinish = element<BarElement>().in.onFinish;
    if (!onFinish) co_return;
    // Taken before the wait and held weakly, so it shows whether the state is still there without
    // keeping it alive.
    std::weak_ptr<void> alive = liveness();
    async::Task<std::optional<std::string>> written = onFinish();
    std::optional<std::string> path = co_await std::move(written).guardedBy(alive);
    // This must come before root(), because the bar may have been removed while the capture was
    // being written.
    if (alive.expired()) co_return;
    root().overlays().showSnackBar(evalFinishedText(path), async::Millis(4000));
  }
};

}  // namespace

ui::El evalPromptBar(EvalPromptInputs in) { return std::make_shared<BarElement>(std::move(in)); }

ui::El youSaidChip(const app::MockPalette& palette, const std::string& text) {
  // The fill is 18% of the way from paper to accent. The accent is made opaque first so that its
  // own alpha does not thin the mix.
  ui::Color fill = ui::lerp(palette.paper, ui::Color(palette.accent.withOpacity(1)), 0.18);
  ui::CustomPaintProps bubble;
  bubble.painter = [fill](cairo_t* cr, ui::Size s) {
    double r = 16, br = 6, w = s.width, h = s.height;
    cairo_new_path(cr);
    // cairo_arc joins each corner to the one before with a straight line, so four arcs going
    // clockwise from the top left also draw the edges, and closing the path adds the left one.
    cairo_arc(cr, r, r, r, M_PI, 1.5 * M_PI);
    cairo_arc(cr, w - r, r, r, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, w - br, h - br, br, 0, 0.5 * M_PI);  // the small corner points to the student
    cairo_arc(cr, r, h - r, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
    fill.apply(cr);
    cairo_fill(cr);
  };
  bubble.child = ui::box({.padding = ui::Insets::symmetric(14, 9),
                          .child = ui::richText({.text = text,
                                                 .style = {.weight = 500, .size = 12, .color = palette.ink},
                                                 .maxLines = 3,
                                                 .align = ui::TextAlign::right})});
  // The semantic label carries the full text even where the bubble cuts it at three lines.
  return ui::ignorePointer(ui::box({.semanticRole = "you said", .semanticLabel = text, .child = ui::customPaint(std::move(bubble))}));
}

bool showsYouSaid(bool tutorOpen, bool promptShowing, const std::optional<std::string>& lastLine, bool tutorSpeaking,
                  bool newestIsStudents) {
  // The line is checked for presence before it is read. It shows while the tutor speaks or while
  // the student's line is still the newest; once the tutor's reply is newest and the speech ends,
  // it goes.
  return !tutorOpen && !promptShowing && lastLine && !lastLine->empty() && (tutorSpeaking || newestIsStudents);
}

}  // namespace plumo::canvas
