/*
 * Shows a page script in a modal card and loads it once through the runner given in the props. The
 * element carries the props, while its state starts the load when first shown and draws a progress
 * ring until the result is in. The result then reaches the state through setState, and the next
 * build picks a machine view, an experiment view or a message from it. The views come from a
 * process-wide store that new props copy by default, so they have to be installed before the props
 * are made.
 */
#include "canvas/experiment/experiment_pane.h"

#include <algorithm>
#include <cctype>

#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {

// An empty title counts as blank too, because all_of holds for an empty range. The unsigned char
// parameter matters: isspace is undefined for negative values, which bytes of UTF-8 text can be. A
// title that is not blank comes back untrimmed.
std::string machineTitle(const std::string& title) {
  bool blank = std::all_of(title.begin(), title.end(), [](unsigned char c) { return std::isspace(c); });
  return blank ? "Machine" : title;
}

namespace {

// A function-local static is built on first use, so installing views does not depend on the order
// in which globals are initialised.
ExperimentViews& installedViews() {
  static ExperimentViews views;
  return views;
}

constexpr uint32_t kDim = 0x99101826;

// An open arc of 4.5 radians, about 258 degrees, drawn without animation. The radius gives up 2 to
// make room for half the line width: in the 28 box it is 12, and the stroke reaches 13.5 of the 14
// available.
ui::El progressRing(ui::Color color) {
  ui::CustomPaintProps paint;
  paint.painter = [color](cairo_t* cr, ui::Size s) {
    color.apply(cr);
    cairo_set_line_width(cr, 3);
    cairo_arc(cr, s.width / 2, s.height / 2, std::min(s.width, s.height) / 2 - 2, 0, 4.5);
    cairo_stroke(cr);
  };
  return ui::box({.width = 28, .height = 28, .semanticRole = "progress", .child = ui::customPaint(std::move(paint))});
}

// Declared ahead because the element's base names the state, while the state in turn reads the
// element's props.
class ExperimentPaneState;
class ExperimentPaneElement : public ui::StatefulOf<ExperimentPaneState> {
 public:
  explicit ExperimentPaneElement(ExperimentPaneProps p) : props(std::move(p)) {}
  ExperimentPaneProps props;
};

class ExperimentPaneState : public ui::State {
 public:
  // The task's result is discarded; load() reports back through setState.
  void initState() override { (void)load(); }

  ui::El build(ui::BuildContext&) override {
    const ExperimentPaneProps& p = props();
    const app::MockPalette& pal = p.palette;
    ui::GestureProps close;
    close.behavior = ui::HitBehavior::opaque;
    // The callback is copied into the handler, and an empty one makes the tap do nothing.
    close.onTap = [f = p.onClose](ui::Point) {
      if (f) f();
    };
    close.child = ui::box({.width = 32,
                           .height = 32,
                           .alignment = ui::Alignment::center(),
                           .semanticRole = "button",
                           .semanticLabel = "Close",
                           .child = chromeIcon(ChromeIcon::close, 18, pal.ink)});
    ui::El header = ui::row({ui::expanded(ui::richText({.text = experimentTitle(p.script.title),
                                                       .style = {.weight = 600, .size = 17, .color = pal.ink},
                                                       .maxLines = 1})),
                             ui::tooltip("Close", ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(close))}))},
                            8, ui::MainAlign::start, ui::CrossAlign::center);
    // With the minimum main size the card is as tall as its content needs, up to 720.
    ui::El card = ui::box({.maxWidth = 560,
                           .maxHeight = 720,
                           .padding = ui::Insets::all(20),
                           .decoration = {.color = pal.paper, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 18},
                           .semanticRole = "experiment pane",
                           .child = ui::flex({.axis = ui::Axis::vertical,
                                              .crossAlign = ui::CrossAlign::stretch,
                                              .mainSize = ui::MainSize::min,
                                              .spacing = 14,
                                              .children = {header, body()}})});
    // The dimming takes every pointer: the page below is not written on while the pane is open.
    ui::ListenerProps dim;
    dim.behavior = ui::HitBehavior::opaque;
    dim.child = ui::box({.decoration = {.color = kDim}});
    // Later children lie on top, so the card must follow the dimming. The padding of 24 keeps the
    // card off the window's edges.
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::fill(ui::pointerListener(std::move(dim))),
                     ui::fill(ui::box({.padding = ui::Insets::all(24), .alignment = ui::Alignment::center(), .child = std::move(card)}))}});
  }

 private:
  const ExperimentPaneProps& props() const { return element<ExperimentPaneElement>().props; }

  ui::El message(const std::string& text) const {
    return ui::text(text, {.size = 14, .color = props().palette.inkMuted});
  }

  // The order of the cases matters: loading comes first, then failure, and a machine declaration
  // wins over the interactive flag. A machine whose view was not installed leaves the body empty.
  ui::El body() const {
    const ExperimentPaneProps& p = props();
    if (loading_) return ui::box({.height = 80, .alignment = ui::Alignment::center(), .child = progressRing(p.palette.accent)});
    if (error_ || !run_) return message(error_.value_or(kExperimentNotOpened));
    if (run_->machine) {
      if (p.views.machine) return p.views.machine(*run_, machineTitle(p.script.title), p.palette);
      return ui::box({});
    }
    if (run_->interactive) {
      // Squeezed into a fixed 400 the card shrinks its stage and its status banner leaves the
      // control rows no room. The view keeps its own height (the stage and every row) and the
      // body, at least 400 high, takes what the card has left and scrolls the rest into reach.
      ui::El view = p.views.experiment ? p.views.experiment(*run_, experimentTitle(p.script.title), p.palette)
                                       : ui::box({.height = 400});
      return ui::flexible(1, ui::box({.minHeight = 400, .child = ui::scrollView({.child = std::move(view)})}), false);
    }
    return message(kExperimentDrawsOnly);
  }

  // Asks the runner for the script and stores the answer. Without a runner, run stays empty and
  // ends in the same message as a script that will not run.
  async::Task<void> load() {
    // Runner and script are copied into the coroutine before it can suspend, since the element may
    // be gone by the time it resumes.
    RunnableScript runnable = props().runnable;
    app::ScriptOnPage script = props().script;
    // A weak handle, so waiting does not keep the closed pane's state alive.
    std::weak_ptr<void> alive = liveness();
    std::optional<ExperimentRun> run;
    if (runnable) {
      async::Task<std::optional<ExperimentRun>> asked = runnable(script);
      run = co_await std::move(asked).guardedBy(alive);
    }
    // Closed meanwhile: the late result is dropped.
    if (alive.expired()) co_return;
    // Touches this, so it may run only after the liveness check above. All three fields change in
    // one update, and no build sees a half-finished result.
    setState([this, run = std::move(run)]() mutable {
      run_ = std::move(run);
      loading_ = false;
      error_ = run_ ? std::nullopt : std::optional<std::string>(kExperimentNotOpened);
    });
  }

  // Starts true so that a build before the result arrives shows the ring and not the error
  // message.
  bool loading_ = true;
  std::optional<ExperimentRun> run_;
  std::optional<std::string> error_;
};

}  // namespace

// Affects props made afterwards; those already made keep the views they copied.
void installExperimentViews(ExperimentViews views) { installedViews() = std::move(views); }
const ExperimentViews& installedExperimentViews() { return installedViews(); }

ui::El experimentPane(ExperimentPaneProps p) { return std::make_shared<ExperimentPaneElement>(std::move(p)); }

}  // namespace plumo::canvas
