// The chrome's icons, drawn on Cairo, and the swatches' names.
#include "canvas/widgets/canvas_chrome.h"

#include "canvas/widgets/chrome_parts.h"
#include "ui/strokes.h"

namespace plumo::canvas {

using namespace chrome_parts;

// Draws the chrome's glyphs as Cairo strokes and gives colours and brush tools their names and
// icons. chromeIcon wraps paintChromeIcon in an element of fixed size, and the painter lays out
// its shapes in fractions of that size, so one set of coordinates serves all sizes. swatchName
// compares the whole ARGB value, alpha included: 0xFFD91919 is "Red", but 0x80D91919 is "Custom
// colour". The index found in kSwatchColors is used in kSwatchNames, so the two arrays must keep
// the same order.
std::string swatchName(uint32_t color) {
  for (size_t i = 0; i < std::size(kSwatchColors); ++i)
    if (kSwatchColors[i] == color) return kSwatchNames[i];
  return "Custom colour";
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new tool. The return after it covers values outside the listed ones with the pen.
ChromeIcon iconForTool(app::BrushTool tool) {
  switch (tool) {
    case app::BrushTool::pencil: return ChromeIcon::pencil;
    case app::BrushTool::pen: return ChromeIcon::pen;
    case app::BrushTool::highlighter: return ChromeIcon::marker;
    case app::BrushTool::eraser: return ChromeIcon::eraser;
    case app::BrushTool::select: return ChromeIcon::lasso;
    case app::BrushTool::pan: return ChromeIcon::pan;
  }
  return ChromeIcon::pen;
}

// The save and restore keep the pen's colour and width from leaking into what the caller draws
// next.
void paintChromeIcon(cairo_t* cr, ChromeIcon icon, double w, ui::Color color) {
  cairo_save(cr);
  // The width grows with the icon but stops shrinking at 1.4: size 20 gives about 1.82, while size
  // 14 would give 1.27 and gets 1.4.
  ui::strokes::pen(cr, color, std::max(1.4, w / 11));
  // These helpers take fractions of the icon's size, from 0 at the left or top to 1 at the right
  // or bottom. The direct cairo_arc calls below must multiply by w themselves.
  auto line = [&](double x0, double y0, double x1, double y1) { ui::strokes::line(cr, x0 * w, y0 * w, x1 * w, y1 * w); };
  auto ring = [&](double cx, double cy, double r) { ui::strokes::ring(cr, cx * w, cy * w, r * w); };
  auto rect = [&](double x, double y, double rw, double rh) { ui::roundedRectPath(cr, {x * w, y * w, rw * w, rh * w}, 0.06 * w); };
  switch (icon) {
    case ChromeIcon::pencil:
    case ChromeIcon::pen:
      // The pencil and the pen share the shaft and one side of the tip at (0.2, 0.8). The pen's
      // extra line adds the other side.
      line(0.2, 0.8, 0.75, 0.25);
      line(0.2, 0.8, 0.3, 0.55);
      if (icon == ChromeIcon::pen) line(0.2, 0.8, 0.45, 0.7);
      break;
    case ChromeIcon::marker: rect(0.3, 0.2, 0.4, 0.45); line(0.2, 0.85, 0.8, 0.85); break;
    case ChromeIcon::eraser: rect(0.2, 0.35, 0.6, 0.35); line(0.45, 0.35, 0.45, 0.7); break;
    case ChromeIcon::lasso:
      // The vertical scale flattens the circle into an ellipse centred at 0.36 of the size, half
      // as high as 0.192. Restoring before the stroke keeps the line evenly thick, since the path
      // keeps its shape but the pen does not stay squashed.
      cairo_save(cr);
      cairo_scale(cr, 1, 0.6);
      cairo_arc(cr, 0.5 * w, 0.6 * w, 0.32 * w, 0, 2 * std::numbers::pi);
      cairo_restore(cr);
      line(0.35, 0.6, 0.3, 0.85);
      break;
    case ChromeIcon::pan: line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); break;
    case ChromeIcon::undo:
    case ChromeIcon::redo: {
      bool undo = icon == ChromeIcon::undo;
      // s and o mirror the arrowhead: its tip lies at x = 0 + 0.25 for undo and at 1 − 0.25 = 0.75
      // for redo, the two ends of the same arc.
      double s = undo ? 1 : -1, o = undo ? 0 : 1;
      cairo_arc(cr, 0.5 * w, 0.55 * w, 0.25 * w, std::numbers::pi, 2 * std::numbers::pi);
      // The new path drops the arc laid above, so redo holds just the one that runs from right to
      // left.
      if (!undo) cairo_new_path(cr), cairo_arc_negative(cr, 0.5 * w, 0.55 * w, 0.25 * w, 2 * std::numbers::pi, std::numbers::pi);
      line(o + s * 0.25, 0.55, o + s * 0.12, 0.42);
      line(o + s * 0.25, 0.55, o + s * 0.38, 0.42);
      break;
    }
    case ChromeIcon::chevronUp: line(0.25, 0.6, 0.5, 0.35); line(0.5, 0.35, 0.75, 0.6); break;
    case ChromeIcon::chevronDown:
    case ChromeIcon::expand: line(0.25, 0.4, 0.5, 0.65); line(0.5, 0.65, 0.75, 0.4); break;
    case ChromeIcon::spark:
      line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); line(0.3, 0.3, 0.7, 0.7); line(0.7, 0.3, 0.3, 0.7);
      break;
    case ChromeIcon::page: rect(0.25, 0.15, 0.5, 0.7); line(0.35, 0.4, 0.65, 0.4); line(0.35, 0.55, 0.65, 0.55); break;
    // The two links overlap a little: the first ends at 0.52 and the second starts at 0.48.
    case ChromeIcon::link: rect(0.12, 0.38, 0.4, 0.24); rect(0.48, 0.38, 0.4, 0.24); break;
    case ChromeIcon::plus: line(0.5, 0.2, 0.5, 0.8); line(0.2, 0.5, 0.8, 0.5); break;
    case ChromeIcon::duplicate:
    case ChromeIcon::copy: rect(0.3, 0.3, 0.5, 0.5); line(0.2, 0.65, 0.2, 0.2); line(0.2, 0.2, 0.65, 0.2); break;
    case ChromeIcon::scan: rect(0.2, 0.2, 0.6, 0.6); line(0.2, 0.5, 0.8, 0.5); break;
    case ChromeIcon::touch: ring(0.5, 0.35, 0.15); line(0.5, 0.5, 0.5, 0.85); break;
    case ChromeIcon::zoom: ring(0.42, 0.42, 0.24); line(0.6, 0.6, 0.85, 0.85); break;
    case ChromeIcon::desk: rect(0.15, 0.2, 0.3, 0.6); rect(0.55, 0.2, 0.3, 0.25); rect(0.55, 0.55, 0.3, 0.25); break;
    case ChromeIcon::settings: ring(0.5, 0.5, 0.15); ring(0.5, 0.5, 0.32); break;
    case ChromeIcon::book: rect(0.15, 0.2, 0.35, 0.6); rect(0.5, 0.2, 0.35, 0.6); break;
    case ChromeIcon::check: ring(0.5, 0.5, 0.35); line(0.33, 0.5, 0.45, 0.62); line(0.45, 0.62, 0.68, 0.38); break;
    case ChromeIcon::cloud: ring(0.38, 0.55, 0.18); ring(0.62, 0.5, 0.22); break;
    // The last line is the dot of the exclamation mark, a stroke just 0.02 of the size long.
    case ChromeIcon::warning: ring(0.5, 0.5, 0.35); line(0.5, 0.3, 0.5, 0.55); line(0.5, 0.68, 0.5, 0.7); break;
    case ChromeIcon::dragHandle:
      // The comma keeps both strokes inside the loop's single statement, which gives three rows of
      // two short dashes.
      for (double y : {0.3, 0.5, 0.7}) line(0.35, y, 0.4, y), line(0.6, y, 0.65, y);
      break;
    case ChromeIcon::remove:
      rect(0.28, 0.3, 0.44, 0.55); line(0.2, 0.3, 0.8, 0.3); line(0.4, 0.18, 0.6, 0.18);
      break;
    case ChromeIcon::close: line(0.28, 0.28, 0.72, 0.72); line(0.72, 0.28, 0.28, 0.72); break;
    case ChromeIcon::nextLine:
      line(0.78, 0.2, 0.78, 0.6); line(0.78, 0.6, 0.22, 0.6); line(0.22, 0.6, 0.38, 0.45); line(0.22, 0.6, 0.38, 0.75);
      break;
    case ChromeIcon::chat:
      rect(0.15, 0.2, 0.7, 0.45); line(0.3, 0.65, 0.25, 0.85); line(0.25, 0.85, 0.45, 0.65);
      break;
    case ChromeIcon::move:
      line(0.5, 0.12, 0.5, 0.88); line(0.12, 0.5, 0.88, 0.5);
      line(0.4, 0.22, 0.5, 0.12); line(0.6, 0.22, 0.5, 0.12); line(0.4, 0.78, 0.5, 0.88); line(0.6, 0.78, 0.5, 0.88);
      line(0.22, 0.4, 0.12, 0.5); line(0.22, 0.6, 0.12, 0.5); line(0.78, 0.4, 0.88, 0.5); line(0.78, 0.6, 0.88, 0.5);
      break;
    case ChromeIcon::replay:
      // The arc covers 1.7π from the top, leaving a gap of 0.3π (54°) before it would close. The
      // arrowhead sits at its start, (0.5, 0.2).
      cairo_arc(cr, 0.5 * w, 0.5 * w, 0.3 * w, -0.5 * std::numbers::pi, 1.2 * std::numbers::pi);
      line(0.5, 0.2, 0.62, 0.1); line(0.5, 0.2, 0.62, 0.3);
      break;
    case ChromeIcon::play: line(0.32, 0.2, 0.32, 0.8); line(0.32, 0.8, 0.8, 0.5); line(0.8, 0.5, 0.32, 0.2); break;
    case ChromeIcon::arrowDown: line(0.5, 0.2, 0.5, 0.8); line(0.28, 0.58, 0.5, 0.8); line(0.72, 0.58, 0.5, 0.8); break;
    case ChromeIcon::presenter: rect(0.15, 0.18, 0.7, 0.45); line(0.5, 0.63, 0.5, 0.85); line(0.32, 0.85, 0.68, 0.85); break;
    case ChromeIcon::exitFullScreen:
      line(0.4, 0.2, 0.4, 0.4); line(0.4, 0.4, 0.2, 0.4); line(0.6, 0.2, 0.6, 0.4); line(0.6, 0.4, 0.8, 0.4);
      line(0.4, 0.8, 0.4, 0.6); line(0.4, 0.6, 0.2, 0.6); line(0.6, 0.8, 0.6, 0.6); line(0.6, 0.6, 0.8, 0.6);
      break;
  }
  // Strokes what is still on the path, such as shapes laid with cairo_arc. It has to come before
  // the restore, which brings back the caller's colour and line width.
  cairo_stroke(cr);
  cairo_restore(cr);
}

El chromeIcon(ChromeIcon icon, double size, ui::Color color) {
  ui::CustomPaintProps p;
  // The values are captured by copy because the painter runs after this function has returned. It
  // draws at the requested size, which the box around it matches, and ignores the size passed in.
  p.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintChromeIcon(cr, icon, size, color); };
  return ui::sized(size, size, ui::customPaint(std::move(p)));
}

}  // namespace plumo::canvas
