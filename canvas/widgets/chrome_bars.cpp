// The selection bar and the title strip over the page.
#include "canvas/widgets/canvas_chrome.h"

#include "canvas/widgets/chrome_parts.h"

namespace plumo::canvas {

using namespace chrome_parts;

// Builds the floating bar for a selection and the strip with the notebook's name and save state.
// Both take their inputs by value and move the callbacks into the elements they return, so nothing
// is kept here between rebuilds. The strip asks saveIndicator for a chip, turns its icon kind into
// a drawn mark, and sets that beside a title that becomes a button once a menu callback is given.
// Both go through tappable for the gesture and the semantic role.
El selectionBar(SelectionBarInputs in) {
  auto button = [](ChromeIcon icon, std::string text, uint32_t color, std::function<void()> onTap) {
    // An empty text means an icon alone: it is drawn larger and dimmed white, and the colour
    // argument plays no part.
    El content = text.empty() ? chromeIcon(icon, 20, ui::Color(0xFFFFFFFF).withOpacity(0.54))
                              : ui::row({chromeIcon(icon, 18, color), label(text, 13, color)}, 4);
    return tappable("button", text.empty() ? "Clear" : text, std::move(onTap), std::move(content));
  };
  ui::BoxProps pill;
  pill.decoration.color = 0xF01A1A20;
  pill.decoration.radius = 24;
  pill.decoration.shadow = ui::Shadow{0x33000000, {0, 4}, 12};
  pill.padding = {16, 10, 12, 10};
  pill.semanticRole = "selection bar";
  pill.child = ui::row({label(selectedCountText(in.selectedCount), 13, ui::Color(0xFFFFFFFF).withOpacity(0.7).argb),
                        button(ChromeIcon::copy, "Copy", 0xFFFFFFFF, std::move(in.onCopy)),
                        button(ChromeIcon::remove, "Delete", 0xFFD91919, std::move(in.onDelete)),
                        button(ChromeIcon::close, "", 0xFFFFFFFF, std::move(in.onClear))},
                       14, ui::MainAlign::start, ui::CrossAlign::center);
  return ui::align(ui::Alignment::topCenter(), ui::box(std::move(pill)));
}

// ---- title strip ----

El canvasTitleStrip(TitleStripInputs in) {
  if (!in.notebookName) return ui::sized(0, 0);
  SaveChip chip = saveIndicator(in.status, in.saving, in.unsavedStrokes);
  // error, syncProblem and cloudOff all end as the warning glyph. So does spinner, but mark draws
  // an arc for it and ignores this value.
  ChromeIcon icon = chip.icon == SaveIcon::checkCircle ? ChromeIcon::check
                    : chip.icon == SaveIcon::cloudDone || chip.icon == SaveIcon::cloudUpload ? ChromeIcon::cloud
                                                                                                 : ChromeIcon::warning;
  // Three quarters of a ring. The radius of 5.5 plus half the line width of 2 makes 6.5, so the
  // stroke just fits the 13 × 13 box.
  El mark = chip.icon == SaveIcon::spinner ? El(ui::sized(13, 13, ui::customPaint({.painter = [c = chip.color](cairo_t* cr, ui::Size) {
                                               ui::Color(c).apply(cr);
                                               cairo_set_line_width(cr, 2);
                                               cairo_arc(cr, 6.5, 6.5, 5.5, 0, 1.5 * std::numbers::pi);
                                               cairo_stroke(cr);
                                             }})))
                                           : chromeIcon(icon, 14, chip.color);
  ui::BoxProps chipBox;
  chipBox.semanticRole = "save indicator";
  chipBox.semanticLabel = chip.label;
  chipBox.child = ui::row({mark, label(chip.label, 12, chip.color, 600)}, 5, ui::MainAlign::start, ui::CrossAlign::center);
  El indicator = ui::tooltip(chip.label, ui::box(std::move(chipBox)));

  ui::TextProps name;
  name.text = *in.notebookName;
  name.style = {.family = "Inter, DejaVu Sans", .weight = 600, .size = 15, .color = kInk};
  name.maxLines = 1;
  El title = ui::row({chromeIcon(ChromeIcon::book, 18, kInk), ui::flexible(1, ui::richText(std::move(name)), false),
                      chromeIcon(ChromeIcon::expand, 16, kMuted)},
                     6, ui::MainAlign::start, ui::CrossAlign::center);
  // The menu hangs under the button's own rectangle, read when it is tapped.
  std::function<void()> openMenu;
  ui::NodeKey at;
  // The key captured here must be the one attached to titleButton below, or there is no rectangle
  // to find. Without a rectangle the tap does nothing.
  if (in.onOpenMenu)
    openMenu = [at, open = std::move(in.onOpenMenu)] {
      if (auto r = at.rectInRoot()) open(*r);
    };
  // Chosen before openMenu is moved into tappable, because a moved-from std::function no longer
  // tells whether a menu was given.
  std::string role = openMenu ? "button" : "title";
  El titleButton = ui::withNodeKey(at, tappable(std::move(role), *in.notebookName, std::move(openMenu), std::move(title)));
  std::vector<El> parts{ui::expanded(std::move(titleButton)), indicator};
  if (in.trailing) parts.push_back(std::move(in.trailing));
  return ui::padding({64, 14, 16, 0}, ui::row(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::center));
}

}  // namespace plumo::canvas
