/*
 * Wraps content in the boxes the plan panels have in common, so that they agree on margins, tint
 * and semantic roles. Nothing here keeps state: each function takes its child or palette and
 * returns a new element.
 */
#include "desk/plan/plan_parts.h"

#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/scroll.h"

namespace plumo::desk::plan {

// The glass pane lies inside the scroll view, so the pane itself moves with its content, while the
// margin and the width limit stay outside and hold still.
ui::El planPane(const app::MockPalette& pal, ui::El content, const PaneShape& shape) {
  ui::El pane = glassPane({.palette = &pal, .child = std::move(content), .radius = 16, .insets = shape.inner});
  return ui::box({.padding = shape.margin,
                  .alignment = ui::Alignment::topCenter(),
                  .child = ui::maxWidth(shape.maxWidth, ui::scrollView({.child = std::move(pane)}))});
}

ui::Insets panelMargin(bool narrow) { return narrow ? ui::Insets::symmetric(16, 20) : ui::Insets::symmetric(40, 28); }

ui::El tintedCard(ui::Color tint, double fill, double edge, double radius, ui::El child, const std::string& role,
                  const std::string& label) {
  // Padding and border width are fixed; fill and outline share one tint and differ only in
  // opacity.
  return ui::box({.padding = ui::Insets::all(14),
                  .decoration = {.color = tint.withOpacity(fill), .borderColor = tint.withOpacity(edge), .borderWidth = 1,
                                 .radius = radius},
                  .semanticRole = role,
                  .semanticLabel = label,
                  .child = std::move(child)});
}

ui::El spinnerBlock(const app::MockPalette& pal, double height) {
  return ui::box({.height = height, .semanticRole = "loading block", .child = study::spinner(pal)});
}

ui::El named(const std::string& role, const std::string& label, ui::El child) {
  return ui::box({.semanticRole = role, .semanticLabel = label, .child = std::move(child)});
}

}  // namespace plumo::desk::plan
