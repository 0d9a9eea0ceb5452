// The desk's visual vocabulary: the fixed colour on accent fills, the type scale, and the small
// elements desk panels are built from (glass pane, small-capitals heading, the two button styles,
// ruled paper, the one-line ink field, index tabs, action tiles, the overlay's top inset). Every
// element takes the palette in force and reads no theme itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "desk/tokens/desk_icons.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/native_field.h"
#include "ui/text.h"

namespace plumo::desk {

// Text and icons drawn on an accent fill, whatever the brightness or accent.
inline constexpr ui::Color onAccent = 0xFF3A2708;

// The type scale: size, weight, letter spacing and line height only; callers add a palette colour.
ui::TextStyle displayStyle();
ui::TextStyle numeralStyle();
ui::TextStyle headingStyle();
ui::TextStyle labelStyle();
ui::TextStyle eyebrowStyle();
ui::TextStyle bodyStyle();
ui::TextStyle metaStyle();
// A style with another colour (and, when given, size and weight).
ui::TextStyle styled(ui::TextStyle base, ui::Color color, std::optional<double> size = std::nullopt,
                     std::optional<int> weight = std::nullopt);

// The Gaussian sigma of a shadow or blur given as a blur radius.
inline double sigmaOfRadius(double radius) { return radius > 0 ? radius * 0.57735 + 0.5 : 0; }

struct GlassPaneProps {
  const app::MockPalette* palette = &app::lightPalette;
  ui::El child{};
  double radius = 16;
  ui::Insets insets = ui::Insets::all(12);
  std::optional<double> width{};
  // Plain fill instead of the backdrop blur (the benchmark's comparison tree).
  bool blur = true;
  // Takes all the space the parent offers (a tile of a fixed height), not just its child's.
  bool fill = false;
};
// A frosted, translucent panel with a hairline edge and a soft shadow.
ui::El glassPane(GlassPaneProps p);

// The heading in small capitals (upper-cased, spaced) in the muted ink, one line.
ui::El eyebrow(const std::string& text, const app::MockPalette& palette);

struct GhostButtonProps {
  std::string label{};
  std::function<void()> onPressed{};
  const app::MockPalette* palette = &app::lightPalette;
  bool expand = false;
};
// The quiet pill button; keeps its hovered and pressed state across rebuilds.
ui::El ghostButton(GhostButtonProps p);

struct HighlighterButtonProps {
  std::string label{};
  DeskIcon icon = DeskIcon::none;
  std::function<void()> onPressed{};
  const app::MockPalette* palette = &app::lightPalette;
  bool expand = false;
  bool enabled = true;
  std::optional<ui::Color> fill{};
  std::optional<ui::Color> foreground{};
};
// The primary button: an accent (or `fill`) block with a coloured shadow.
ui::El highlighterButton(HighlighterButtonProps p);
// The fill a pressed HighlighterButton shows: accentDeep, or 0x22000000 over the given fill.
ui::Color pressedFill(const app::MockPalette& palette, std::optional<ui::Color> fill);

// Ruled notebook paper filling its parent: rules every 26 pixels strictly inside the height,
// a margin line at marginX when it lies inside the width.
ui::El notebookPaper(const app::MockPalette& palette, double marginX);
void paintNotebookPaper(cairo_t* cr, ui::Size size, const app::MockPalette& palette, double marginX);

struct InkFieldProps {
  std::string hint{};
  DeskIcon icon = DeskIcon::none;
  const app::MockPalette* palette = &app::lightPalette;
  std::shared_ptr<ui::TextFieldController> controller{};
};
// A one-line text entry (a GtkEntry placed by the host) in a washed field with a microphone chip.
ui::El inkField(InkFieldProps p);

struct IndexTabProps {
  std::string label{};
  DeskIcon icon = DeskIcon::none;
  bool active = false;
  bool done = false;
  const app::MockPalette* palette = &app::lightPalette;
};
// A 132-pixel tab rounded on its left corners; no tap handling of its own.
ui::El indexTab(IndexTabProps p);

struct DeskActionProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::string label{};
  DeskIcon icon = DeskIcon::none;
  bool primary = false;
  std::function<void()> onTap{};
};
ui::El deskAction(DeskActionProps p);

// Keeps the child clear of the system's top inset (none on a desktop window); the other sides
// are left alone.
ui::El overlayInsets(ui::El child, double topInset = 0);

// What reads on an ink-filled control: the paper on the dark palette, white on the light one.
ui::Color onInk(const app::MockPalette& palette);

// A child that answers a tap with the click cursor over it.
ui::El tapTarget(ui::El child, std::function<void()> onTap);

}  // namespace plumo::desk
