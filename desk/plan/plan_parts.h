// Pieces the plan panels share: their centred, scrolling glass pane, a tinted card, a fixed-height
// spinner and one line of text.
#pragma once

#include <string>

#include "app/screens/palette.h"
#include "desk/study/study_parts.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk::plan {

using study::line;
using study::textStyle;

struct PaneShape {
  double maxWidth = 620;
  ui::Insets margin{};
  ui::Insets inner{};
};
// Centred, at most maxWidth wide, the glass pane (radius 16) scrolling inside the margin.
ui::El planPane(const app::MockPalette& pal, ui::El content, const PaneShape& shape);
// The margins of the today and week review panels: 16 × 20 on a narrow screen, 40 × 28 otherwise.
ui::Insets panelMargin(bool narrow);

// A card filled with `tint` at `fill` opacity and outlined with it at `edge` opacity.
ui::El tintedCard(ui::Color tint, double fill, double edge, double radius, ui::El child, const std::string& role = {},
                  const std::string& label = {});
// A spinner in a block `height` high.
ui::El spinnerBlock(const app::MockPalette& pal, double height);
// A label that reads in the semantic tree as `role` with the text as its label.
ui::El named(const std::string& role, const std::string& label, ui::El child);

}  // namespace plumo::desk::plan
