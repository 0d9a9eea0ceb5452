// The tutor panel's colours, drawn from the desk palette, and the small glyphs its controls,
// bubbles and pills show. Everything here is a pure function of its inputs.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::tutor {

// `top` composited over `bottom` (plain source-over).
ui::Color colorOver(ui::Color top, ui::Color bottom);
// Relative luminance of the colour's red, green and blue (0 black, 1 white).
double luminance(ui::Color c);

// The panel surface: the palette's glass over its paper.
ui::Color panelSurface(const app::MockPalette& p);
// The raised fill of controls and option buttons: the faint tint over the panel surface.
ui::Color panelRaisedFill(const app::MockPalette& p);
// Icons and text on the accent: a deep brown on a light accent, else white.
ui::Color onAccent(const app::MockPalette& p);
// The fill of the student's own question bubbles.
ui::Color myQuestionBubbleFill(const app::MockPalette& p);
// The caption pill's fill: the glass over the paper, at opacity 0.85.
ui::Color subtitlePillFill(const app::MockPalette& p);

// The soft shadow under bubbles and cards.
inline constexpr ui::Shadow kSoftShadow{0x1F000000, {0, 4}, 10};

enum class PanelIcon {
  call, endCall, mic, micOff, camera, keyboard, send, hide, close, notes, caption, notesOff, sparkle,
  arrowForward, soundWaves, textLines, expand, collapse,
};
// Draws `icon` in a square of side `size` at the origin.
void paintPanelIcon(cairo_t* cr, PanelIcon icon, double size, ui::Color color);
ui::El panelIcon(PanelIcon icon, double size, ui::Color color);

// A tap target with a click cursor, listed in the semantics as `role` `label`; a non-empty
// tooltip shows on hover.
ui::El tapTarget(std::string role, std::string label, std::function<void()> onTap, ui::El child,
                 std::string tooltip = "");

// A text style of the panel's family.
ui::TextStyle panelStyle(double size, int weight, ui::Color color, double lineHeight = 0, double letterSpacing = 0);

}  // namespace plumo::tutor
