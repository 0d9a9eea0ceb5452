/*
 * Builds the centred message that stands in for the pages: a title, one line for each failure and,
 * if the caller gave a callback, a button below them. The elements are collected in one vector
 * whose order is their order from top to bottom. The button hands its own on-screen rectangle to
 * the callback, so that a menu can be anchored to it.
 */
#include "canvas/page/notebook_unavailable.h"

#include "canvas/painting/page_painter.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/node_key.h"
#include "ui/text.h"

namespace plumo::canvas {

namespace {

constexpr uint32_t kInk = 0xFF2A2A33;
constexpr uint32_t kMuted = 0xFF5E5E6A;
constexpr uint32_t kButton = 0xFF2A2A33;

ui::El otherNotebooksButton(std::function<void(ui::Rect)> open) {
  // The same key goes to the tap handler and to the built node, which lets the handler look up the
  // button's rectangle at the moment of the tap, wherever layout has put it.
  ui::NodeKey at;
  ui::GestureProps tap;
  tap.behavior = ui::HitBehavior::opaque;
  tap.onTap = [at, open = std::move(open)](ui::Point) {
    // Without a rectangle there is nothing to anchor to, and the tap does nothing.
    if (auto r = at.rectInRoot()) open(*r);
  };
  tap.child = ui::box({.padding = ui::Insets::symmetric(18, 10),
                       .decoration = {.color = kButton, .radius = 10},
                       .semanticRole = "button",
                       .semanticLabel = kOtherNotebooksLabel,
                       .child = ui::text(kOtherNotebooksLabel, {.weight = 600, .size = 14, .color = 0xFFFFFFFF})});
  return ui::withNodeKey(at, ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(tap))}));
}

}  // namespace

std::string openFailureLine(const app::NotebookOpenFailure& failure) {
  return "Couldn't open \"" + failure.name + "\" — " + failure.error;
}

ui::El notebookUnavailable(NotebookUnavailableProps p) {
  std::vector<ui::El> lines{ui::text(kNotebookUnavailableTitle, {.weight = 700, .size = 20, .color = kInk})};
  for (const auto& f : p.failures) {
    // One string serves as both the visible text and the accessibility label, so the two cannot
    // drift apart.
    const std::string line = openFailureLine(f);
    lines.push_back(ui::box({.semanticRole = "note", .semanticLabel = line,
                             .child = ui::text(line, {.size = 14, .color = kMuted})}));
  }
  if (p.onOtherNotebooks) lines.push_back(otherNotebooksButton(std::move(p.onOtherNotebooks)));
  ui::El column = ui::flex({.axis = ui::Axis::vertical,
                            .crossAlign = ui::CrossAlign::start,
                            .mainSize = ui::MainSize::min,
                            .spacing = 14,
                            .children = std::move(lines)});
  ui::BoxProps paper;
  paper.decoration.color = kPaperColor;
  paper.alignment = ui::Alignment::center();
  paper.semanticRole = "notebookUnavailable";
  // The padding lies inside the width limit, so the text gets at most 480 - 2 * 24 = 432.
  paper.child = ui::maxWidth(480, ui::padding(ui::Insets::all(24), std::move(column)));
  return ui::box(std::move(paper));
}

}  // namespace plumo::canvas
