#include "desk/tokens/desk_tokens.h"

#include <unicode/unistr.h>

#include <cmath>

#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::desk {

ui::El glassPane(GlassPaneProps p) {
  const app::MockPalette& palette = *p.palette;
  ui::El pane = ui::box({.width = p.width.value_or(NAN),
                         .padding = p.padding,
                         .decoration = {.color = palette.glass,
                                        .borderColor = palette.glassEdge,
                                        .borderWidth = 1,
                                        .radius = p.cornerRadius,
                                        .shadow = ui::Shadow{0x29000000, {0, 8}, 24}},
                         .semanticRole = "pane",
                         .child = std::move(p.child)});
  return ui::backdropBlur({.sigma = 12, .radius = p.cornerRadius, .child = std::move(pane)});
}

ui::El eyebrow(const std::string& text, const app::MockPalette& palette) {
  std::string upper;
  icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(upper);
  return ui::box({.semanticRole = "heading",
                  .semanticLabel = text,
                  .child = ui::text(upper, {.weight = 700, .size = 11, .letterSpacing = 1.2, .color = palette.inkMuted})});
}

}  // namespace plumo::desk
