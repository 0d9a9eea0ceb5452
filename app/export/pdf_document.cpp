/*
 * Draws each notebook page onto a Cairo surface whose PDF output is collected in memory.
 * notebookToPdf owns the surface and the context; drawPage paints the optional paper and then the
 * ink, and drawStroke turns the outliner's result into one filled path per stroke. Cairo hands
 * finished bytes to appendBytes, so the returned vector is complete only after the surface is
 * finished. Cairo failures surface as exceptions through failWith.
 */
#include "app/export/pdf_document.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace plumo::app {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// The colour's own alpha byte is multiplied by the opacity: 0xFF at opacity 0.5 gives 0.5, while
// 0xFF at 1.0 takes the opaque branch.
void setColor(cairo_t* cr, uint32_t argb, double opacity = 1.0) {
  const double a = std::clamp(((argb >> 24) & 0xFF) / 255.0 * opacity, 0.0, 1.0);
  const double r = ((argb >> 16) & 0xFF) / 255.0;
  const double g = ((argb >> 8) & 0xFF) / 255.0;
  const double b = (argb & 0xFF) / 255.0;
  if (a >= 1.0) {
    cairo_set_source_rgb(cr, r, g, b);  // no transparency group for opaque ink
  } else {
    cairo_set_source_rgba(cr, r, g, b, a);
  }
}

void drawPaper(cairo_t* cr) {
  setColor(cr, kPaperFill);
  cairo_rectangle(cr, 0, 0, kPdfPageWidth, kPdfPageHeight);
  cairo_fill(cr);
  setColor(cr, kPaperRule);
  cairo_set_line_width(cr, 1);
  // Rules fall at 26, 52 and so on up to 1014, the last multiple of 26 below 1024, and are stroked
  // as one path.
  for (double y = 26; y < kPdfPageHeight; y += 26) {
    cairo_move_to(cr, 0, y);
    cairo_line_to(cr, kPdfPageWidth, y);
  }
  cairo_stroke(cr);
  setColor(cr, kPaperMargin);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, 58, 0);
  cairo_line_to(cr, 58, kPdfPageHeight);
  cairo_stroke(cr);
}

void traceOutline(cairo_t* cr, const ExportOutline& o) {
  if (!o.curves.empty()) {
    OutlinePoint p = o.start;
    cairo_move_to(cr, p.x, p.y);
    // With p (0,0), control (3,3) and end (6,0), the cubic controls become (2,2) and (4,2).
    for (const auto& [c, e] : o.curves) {
      // The exact cubic form of the quadratic segment.
      cairo_curve_to(cr, p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y), e.x + 2.0 / 3.0 * (c.x - e.x),
                     e.y + 2.0 / 3.0 * (c.y - e.y), e.x, e.y);
      p = e;
    }
    cairo_close_path(cr);
    return;
  }
  // front() needs a non-empty polygon; drawStroke comes here without curves only when there are at
  // least two points.
  cairo_move_to(cr, o.polygon.front().x, o.polygon.front().y);
  for (size_t i = 1; i < o.polygon.size(); ++i) cairo_line_to(cr, o.polygon[i].x, o.polygon[i].y);
  cairo_close_path(cr);
}

void drawStroke(cairo_t* cr, const CommittedStroke& s, const StrokeOutliner& outline) {
  if (s.tool == BrushTool::eraser || s.points.empty()) return;
  const ExportOutline o = outline(s.points);
  // Negative opacity becomes 0 and anything not below 1.0, NaN included, draws at full opacity.
  setColor(cr, s.color, s.opacity < 1.0 ? std::max(0.0, s.opacity) : 1.0);
  if (o.dot) {
    // Without a fresh path the arc would be joined by a line to any current point left over.
    cairo_new_path(cr);
    cairo_arc(cr, o.dot->centre.x, o.dot->centre.y, o.dot->radius, 0, 2 * 3.14159265358979323846);
    cairo_fill(cr);
  } else if (o.polygon.size() >= 2 || !o.curves.empty()) {
    cairo_new_path(cr);
    traceOutline(cr, o);
    cairo_fill(cr);
  }
}

void drawPage(cairo_t* cr, bool withPaper, const StrokeList& strokes, const StrokeOutliner& outline) {
  cairo_save(cr);
  if (withPaper) drawPaper(cr);
  // Where a stroke's outline overlaps itself in the same direction, winding keeps the overlap
  // filled; even-odd would leave a hole.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (const auto& s : strokes)
    if (s->tool == BrushTool::highlighter) drawStroke(cr, *s, outline);
  for (const auto& s : strokes)
    if (s->tool != BrushTool::highlighter) drawStroke(cr, *s, outline);
  cairo_restore(cr);
}

[[noreturn]] void failWith(cairo_status_t status) {
  throw std::runtime_error(std::string("PDF writer: ") + cairo_status_to_string(status));
}

}  // namespace

std::vector<uint8_t> notebookToPdf(bool withPaper, const std::vector<StrokeList>& pages, const std::string& title,
                                   const StrokeOutliner& outline) {
  if (!outline) throw std::runtime_error("PDF writer: no stroke outliner installed");
  std::vector<uint8_t> bytes;
  // The surface writes into bytes even while being destroyed, so bytes is declared first and
  // outlives it on a throw.
  Surface surface(cairo_pdf_surface_create_for_stream(appendBytes, &bytes, kPdfPageWidth, kPdfPageHeight),
                  cairo_surface_destroy);
  if (auto st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) failWith(st);
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  {
    Context cr(cairo_create(surface.get()), cairo_destroy);
    for (const auto& page : pages) {
      drawPage(cr.get(), withPaper, page, outline);
      cairo_show_page(cr.get());
    }
    // A Cairo context keeps its first error and ignores later drawing, so one check after the loop
    // covers every page.
    if (auto st = cairo_status(cr.get()); st != CAIRO_STATUS_SUCCESS) failWith(st);
  }
  // Finishing writes out the rest of the document, so its status has to be read once more before
  // the bytes are returned.
  cairo_surface_finish(surface.get());
  if (auto st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) failWith(st);
  return bytes;
}

}  // namespace plumo::app
