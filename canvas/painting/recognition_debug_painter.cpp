/*
 * Draws a box around each recognised row with its text on a label, and a footer with the
 * recogniser's label and the row count at the bottom left. Row coordinates are multiplied by the
 * scale, while font sizes and gaps stay fixed. Each text is laid out before it is placed, because
 * its measured height decides where it goes.
 */
#include "canvas/painting/recognition_debug_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "canvas/painting/page_painter.h"

namespace plumo::canvas {
namespace {

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// An empty string counts as blank too. The unsigned char parameter matters: isspace is undefined
// for negative values, which UTF-8 bytes can be as plain char.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

LayoutPtr layoutText(cairo_t* cr, const std::string& text, double size, std::optional<double> maxWidth,
                     int maxLines) {
  LayoutPtr layout(pango_cairo_create_layout(cr));
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_line_spacing(layout.get(), 1.1f);
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  if (maxWidth) {
    pango_layout_set_width(layout.get(), static_cast<int>(*maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // A negative height is a limit in lines per paragraph, so -2 allows two lines before the
    // ellipsis. Without maxWidth the text stays unwrapped and maxLines is unused.
    pango_layout_set_height(layout.get(), -maxLines);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// Text on its background box at (x, y).
void paintLabel(cairo_t* cr, PangoLayout* layout, double x, double y, uint32_t color) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  setSourceArgb(cr, 0xF2FFFFFF);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  setSourceArgb(cr, color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

}  // namespace

uint32_t rowColor(const bridge::RecognitionDto& row) {
  // Tested before the kind, so a blank maths row still gets the read-nothing colour.
  if (blank(row.text)) return kReadNothingColor;
  return row.kind == 1 ? kMathColor : kTextColor;
}

std::string rowText(const bridge::RecognitionDto& row) {
  if (blank(row.text)) return "(read nothing)";
  std::string t = row.text;
  // Line breaks would start new paragraphs, each with its own line allowance in layoutText.
  std::replace(t.begin(), t.end(), '\n', ' ');
  std::replace(t.begin(), t.end(), '\r', ' ');
  return t;
}

std::string debugFooter(const std::string& label, size_t rows) {
  return "recognised by " + label + " \u00B7 " + std::to_string(rows) + " segment(s)";
}

// Prefers 2 below the box, else 2 above. For a box from 100 to 140 and text 30 high, an area of
// 200 gives 142; an area of 160 gives 68, since 172 would overrun. Text taller than the area
// starts at 0.
double labelTop(double boxTop, double boxBottom, double textHeight, double areaHeight) {
  double top = boxBottom + 2;
  if (top + textHeight > areaHeight) top = boxTop - textHeight - 2;
  return std::clamp(top, 0.0, std::max(0.0, areaHeight - textHeight));
}

// A box 20 wide allows 100; one 300 wide in an area of 320 is held to 320.
double labelMaxWidth(double boxWidth, double areaWidth) {
  return std::min(std::max(boxWidth + 80, 80.0), areaWidth);
}

void RecognitionDebugPainter::paint(cairo_t* cr, double width, double height) const {
  if (!rows || rows->empty()) return;
  const double s = scale;
  cairo_save(cr);
  for (const auto& row : *rows) {
    double l = row.x * s, t = row.y * s, r = (row.x + row.width) * s, b = (row.y + row.height) * s;
    uint32_t color = rowColor(row);
    setSourceRgbOpacity(cr, color, 0.85);
    cairo_set_line_width(cr, 1.2);
    cairo_rectangle(cr, l, t, r - l, b - t);
    cairo_stroke(cr);
    LayoutPtr layout = layoutText(cr, rowText(row), 11, labelMaxWidth(r - l, width), 2);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout.get(), &tw, &th);
    paintLabel(cr, layout.get(), l, labelTop(t, b, th, height), color);
  }
  if (label && !label->empty()) {
    LayoutPtr footer = layoutText(cr, debugFooter(*label, rows->size()), 10, std::nullopt, 0);
    int fw = 0, fh = 0;
    pango_layout_get_pixel_size(footer.get(), &fw, &fh);
    paintLabel(cr, footer.get(), 6, height - 4 - fh, 0xFF55606E);
  }
  cairo_restore(cr);
}

bool RecognitionDebugPainter::shouldRepaint(const RecognitionDebugPainter& p) const {
  return rows != p.rows || scale != p.scale || label != p.label;
}

// Painters run in list order on the same context, so later ones cover earlier ones, and any state
// one leaves changed reaches the next. An empty list draws nothing.
OverlayPainter compoundPainter(std::vector<OverlayPainter> painters) {
  return [painters = std::move(painters)](cairo_t* cr, double w, double h) {
    for (const auto& p : painters) p(cr, w, h);
  };
}

}  // namespace plumo::canvas
