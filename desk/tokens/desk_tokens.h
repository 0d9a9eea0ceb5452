// The desk design's two smallest pieces: the translucent glass pane panels sit on, and the
// small-capitals heading above a group.
#pragma once

#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

struct GlassPaneProps {
  const app::MockPalette* palette = &app::lightPalette;
  ui::El child{};
  double cornerRadius = 16;
  ui::Insets padding = ui::Insets::all(12);
  std::optional<double> width{};
};
// A frosted, translucent panel with a hairline edge and a soft shadow.
ui::El glassPane(GlassPaneProps p);

// The heading in small capitals (upper-cased, spaced) in the muted ink.
ui::El eyebrow(const std::string& text, const app::MockPalette& palette);

}  // namespace plumo::desk
