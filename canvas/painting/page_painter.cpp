/*
 * Paints a notebook page in layers: paper and ruling, committed ink, then the live stroke or the
 * eraser's preview. paint() takes the committed ink from the raster's image if there is one and
 * otherwise draws the strokes itself; both ways end in drawCommitted, which the raster calls back
 * through the drawer it is given. Highlighter strokes go through a Cairo group, and other ink goes
 * to the ink program in chunks, or to a filled outline without one. Points stay in page units and
 * are multiplied by the scale only when drawn.
 */
#include "canvas/painting/page_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "canvas/painting/ink_stroke.h"

namespace plumo::canvas {
namespace {

using app::BrushTool;
using app::SP;

// The shift picks the byte: 24 alpha, 16 red, 8 green, 0 blue. For 0xFFF1EBDD, shift 16 gives
// 0xF1, so 241 / 255 = 0.945.
double channel(uint32_t argb, int shift) { return ((argb >> shift) & 0xFF) / 255.0; }

// The stroke is filled as one path, so its opacity applies once even where it crosses itself. The
// winding rule keeps loops that turn the same way filled, where even-odd would leave holes.
void fillOutline(cairo_t* cr, const std::vector<SP>& pts, double scale, uint32_t color, double opacity) {
  if (pts.empty()) return;
  cairo_new_path(cr);
  buildInkStrokePath(cr, pts, scale);
  setSourceRgbOpacity(cr, color, opacity);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
}

// A dot of radius w for one point, else one straight segment per pair, (w0 + w1) wide.
void dotOrSegments(cairo_t* cr, const std::vector<SP>& pts, double scale) {
  if (pts.size() == 1) {
    cairo_arc(cr, pts[0].x * scale, pts[0].y * scale, pts[0].w * scale, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    return;
  }
  for (size_t i = 1; i < pts.size(); ++i) {
    cairo_set_line_width(cr, (pts[i - 1].w + pts[i].w) * scale);
    cairo_move_to(cr, pts[i - 1].x * scale, pts[i - 1].y * scale);
    cairo_line_to(cr, pts[i].x * scale, pts[i].y * scale);
    cairo_stroke(cr);
  }
}

void drawHighlighter(cairo_t* cr, const app::CommittedStroke& s, double scale) {
  const auto& pts = s.points;
  if (pts.empty()) return;
  double l = pts[0].x, t = pts[0].y, r = l, b = t;
  for (const SP& p : pts) {
    l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  }
  // Room for the ink's width around the box of its points, taken from the first point: w 5 at
  // scale 1.5 gives 15. The clip set from it also bounds the group's surface, so a short stroke
  // doesn't cost a page-sized layer.
  double grow = std::clamp(pts[0].w * scale * 2, 4.0, 64.0);
  cairo_save(cr);
  cairo_rectangle(cr, l * scale - grow, t * scale - grow, (r - l) * scale + 2 * grow, (b - t) * scale + 2 * grow);
  cairo_clip(cr);
  // One layer per stroke: its own segments never darken each other; the stroke multiplies as a whole.
  cairo_push_group(cr);
  setSourceArgb(cr, s.color);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // SOURCE replaces pixels instead of blending, so a translucent colour stays even where segments
  // overlap. Without antialiasing there are no half-covered pixels at the joints.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  dotOrSegments(cr, pts, scale);
  cairo_pop_group_to_source(cr);
  // Popping the group restored the state from before the push, so the operator has to be set again
  // here, on the outer target.
  cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
  cairo_paint_with_alpha(cr, std::clamp(s.opacity, 0.0, 1.0));
  cairo_restore(cr);
}

// CLEAR ignores the source colour and empties whatever target is current, so the caller must have
// pushed a group holding only the ink.
void drawLiveEraser(cairo_t* cr, const std::vector<SP>& live, double scale) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  dotOrSegments(cr, live, scale);
  cairo_restore(cr);
}

}  // namespace

void setSourceArgb(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgba(cr, channel(c, 16), channel(c, 8), channel(c, 0), channel(c, 24));
}

void setSourceRgbOpacity(cairo_t* cr, uint32_t c, double opacity) {
  cairo_set_source_rgba(cr, channel(c, 16), channel(c, 8), channel(c, 0), std::clamp(opacity, 0.0, 1.0));
}

void drawRuling(cairo_t* cr, double width, double height, double s) {
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  setSourceArgb(cr, kRuleColor);
  cairo_set_line_width(cr, 1.0);
  // The s > 0 test ends the loop at scale 0, where y would never advance. At scale 1 and height
  // 1024 the lines run from 26 to 1014, 39 in all, gathered in one path and stroked once.
  for (double y = kRuleSpacing * s; y < height && s > 0; y += kRuleSpacing * s) {
    cairo_move_to(cr, 0, y);
    cairo_line_to(cr, width, y);
  }
  cairo_stroke(cr);
  setSourceArgb(cr, kMarginColor);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, kMarginX * s, 0);
  cairo_line_to(cr, kMarginX * s, height);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Draws one chunk: finds the rectangle its ink can touch, cuts that to the page and the row
// limits, then packs the points as uniforms. Callers keep the range within one chunk;
// drawViaShader splits longer strokes.
void PagePainter::uploadAndDraw(cairo_t* cr, double width, double height, double s, const std::vector<SP>& pts,
                                size_t from, size_t to, uint32_t color, double opacity, bool pencil) const {
  if (!inkProgram || from >= to) return;
  InkRect r{pts[from].x * s, pts[from].y * s, pts[from].x * s, pts[from].y * s};
  for (size_t i = from; i < to; ++i) {
    double x = pts[i].x * s, y = pts[i].y * s, w = pts[i].w * s;
    r.left = std::min(r.left, x - w), r.top = std::min(r.top, y - w);
    r.right = std::max(r.right, x + w), r.bottom = std::max(r.bottom, y + w);
  }
  r.left = std::clamp(r.left, 0.0, width), r.right = std::clamp(r.right, 0.0, width);
  const double lowest = std::max(0.0, rowsFrom), highest = std::min(height, rowsTo);
  // std::clamp needs its lower bound not above the upper, so an empty row range must leave before
  // the next line.
  if (!(lowest < highest)) return;
  // With rows 100 to 200, ink from 150 to 250 is cut to 150 to 200. Ink from 220 to 250 collapses
  // to 200 to 200 and is skipped below.
  r.top = std::clamp(r.top, lowest, highest), r.bottom = std::clamp(r.bottom, lowest, highest);
  if (r.left >= r.right || r.top >= r.bottom) return;

  InkUniforms u{};
  u[ink_uniform::width] = static_cast<float>(width);
  u[ink_uniform::height] = static_cast<float>(height);
  u[ink_uniform::count] = static_cast<float>(to - from);
  for (size_t i = from; i < to; ++i) {
    size_t k = i - from;
    u[ink_uniform::points + 2 * k] = static_cast<float>(pts[i].x * s);
    u[ink_uniform::points + 2 * k + 1] = static_cast<float>(pts[i].y * s);
    u[ink_uniform::radii + k] = static_cast<float>(pts[i].w * s);
  }
  u[ink_uniform::pencil] = pencil ? 1.0f : 0.0f;
  u[ink_uniform::red] = static_cast<float>(channel(color, 16));
  u[ink_uniform::green] = static_cast<float>(channel(color, 8));
  u[ink_uniform::blue] = static_cast<float>(channel(color, 0));
  u[ink_uniform::opacity] = static_cast<float>(opacity);
  inkProgram->fill(cr, u, r);
}

void PagePainter::drawViaShader(cairo_t* cr, double width, double height, double s, const std::vector<SP>& pts,
                                size_t from, size_t to, uint32_t color, double opacity, bool pencil) const {
  if (!inkProgram || from >= to) return;
  // Consecutive chunks share their joining point so the ink has no gap.
  for (size_t i = from;;) {
    size_t c = std::min(i + kInkChunk, to);
    uploadAndDraw(cr, width, height, s, pts, i, c, color, opacity, pencil);
    if (c >= to) break;
    // With chunks of 64, 150 points go out as 0 to 64, 63 to 127 and 126 to 150, ends excluded.
    // The break must come before this step back, or the last point would be sent forever.
    i = c - 1;
  }
}

// List order is paint order, and it matters: a highlighter multiplies with what is already on the
// target. The refs are dereferenced unchecked, so none may be null.
void PagePainter::drawCommitted(cairo_t* cr, double width, double height, double s,
                                std::span<const app::StrokeRef> list) const {
  for (const auto& ref : list) {
    const app::CommittedStroke& st = *ref;
    if (st.tool == BrushTool::eraser) continue;
    if (st.tool == BrushTool::highlighter) {
      drawHighlighter(cr, st, s);
    } else if (inkProgram) {
      drawViaShader(cr, width, height, s, st.points, 0, st.points.size(), st.color, st.opacity,
                    st.tool == BrushTool::pencil);
    } else {
      fillOutline(cr, st.points, s, st.color, st.opacity);
    }
  }
}

bool PagePainter::drawCommittedInBands(cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> list,
                                       int bands) const {
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32)
    return false;
  // Cairo must finish pending drawing before the pixels are reached through the raw pointer; the
  // mark_dirty at the end tells it they have changed.
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  if (!data || w <= 0 || h <= 0) return false;
  bands = std::clamp(bands, 1, h);
  // Rounded up so the bands cover every row: 100 rows in 3 bands give 34, 34 and 32. Late bands
  // can come out empty: 10 rows in 6 bands give 2 each, and the sixth starts at row 10 and
  // returns.
  const int rowsPerBand = (h + bands - 1) / bands;
  auto drawBand = [&](int top) {
    const int rows = std::min(rowsPerBand, h - top);
    if (rows <= 0) return;
    // A view of the band's rows: the threads write disjoint memory.
    cairo_surface_t* band =
        cairo_image_surface_create_for_data(data + static_cast<ptrdiff_t>(top) * stride, CAIRO_FORMAT_ARGB32, w, rows, stride);
    cairo_t* cr = cairo_create(band);
    // Strokes keep whole-image coordinates, and the shift brings row `top` to the band's first
    // row. The row limits set below are in those same coordinates.
    cairo_translate(cr, 0, -top);
    PagePainter part = *this;
    part.rowsFrom = top;
    part.rowsTo = top + rows;
    part.drawCommitted(cr, w, h, atScale, list);
    cairo_destroy(cr);
    cairo_surface_flush(band);
    cairo_surface_destroy(band);
  };
  std::vector<std::thread> threads;
  for (int b = 1; b < bands; ++b) threads.emplace_back(drawBand, b * rowsPerBand);
  // The calling thread draws the first band itself. The joins must come before returning, since
  // the threads use this frame's locals by reference.
  drawBand(0);
  for (auto& t : threads) t.join();
  cairo_surface_mark_dirty(image);
  return true;
}

void PagePainter::paint(cairo_t* cr, double width, double height) const {
  static const std::vector<SP> kNoLive;
  static const app::StrokeList kNoStrokes;
  const std::vector<SP>& lv = live ? *live : kNoLive;
  const app::StrokeList& list = strokes ? *strokes : kNoStrokes;
  cairo_save(cr);
  if (paper) {
    setSourceArgb(cr, kPaperColor);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    drawRuling(cr, width, height, scale);
  }
  bool erasing = !lv.empty() && brush.tool == BrushTool::eraser;
  if (erasing) cairo_push_group(cr);  // the preview clears ink, not the paper

  cairo_surface_t* image = nullptr;
  InkRaster::Meanwhile meanwhile;
  // While erasing, no image is requested, so the last branch below draws the full list into the
  // group for the eraser to cut.
  if (!erasing && raster) {
    auto drawer = [this](cairo_t* rc, double w, double h, double ratio, std::span<const app::StrokeRef> part) {
      drawCommitted(rc, w, h, scale * ratio, part);
    };
    image = raster->imageFor(list, drawer, rasterKey, width, height, pixelRatio, scale, &meanwhile);
  }
  auto paintImage = [&](cairo_surface_t* img, double sx, double sy) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  };
  if (image) {
    // Must match the ratio the image was drawn at: a pixelRatio of 3 is held to 2, so the image is
    // painted at half size.
    double ratio = std::clamp(pixelRatio, 1.0, 2.0);  // as the raster drew it
    paintImage(image, 1 / ratio, 1 / ratio);
  } else if (meanwhile.waiting) {
    // The page's image is being drawn off this thread: the image it had at another size, stretched,
    // and the strokes no image holds yet.
    if (meanwhile.earlier) {
      paintImage(meanwhile.earlier, width / cairo_image_surface_get_width(meanwhile.earlier),
                 height / cairo_image_surface_get_height(meanwhile.earlier));
    }
    drawCommitted(cr, width, height, scale, meanwhile.direct);
  } else {
    drawCommitted(cr, width, height, scale, list);
  }

  if (erasing) {
    drawLiveEraser(cr, lv, scale);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }

  if (!lv.empty() && brush.tool != BrushTool::eraser) {
    double opacity = brush.preset().opacity;
    if (!inkProgram) {
      fillOutline(cr, lv, scale, brush.color, opacity);
    } else {
      bool pencil = brush.tool == BrushTool::pencil;
      size_t n = lv.size();
      // For 100 points the first call draws 0 to 36 and the second 36 to 99; sharing point 36
      // keeps the ink joined.
      if (n > static_cast<size_t>(kInkChunk)) {
        // The growing end is always one fresh chunk of the last 64 points.
        drawViaShader(cr, width, height, scale, lv, 0, n - 63, brush.color, opacity, pencil);
        uploadAndDraw(cr, width, height, scale, lv, n - 64, n, brush.color, opacity, pencil);
      } else {
        uploadAndDraw(cr, width, height, scale, lv, 0, n, brush.color, opacity, pencil);
      }
    }
  }
  cairo_restore(cr);
}

// Strokes and live points are compared as pointers, so a vector edited in place goes unnoticed
// unless another field changes too.
bool PagePainter::shouldRepaint(const PagePainter& p) const {
  return live != p.live || strokes != p.strokes || scale != p.scale || brush.tool != p.brush.tool ||
         brush.size != p.brush.size || brush.color != p.brush.color || pixelRatio != p.pixelRatio ||
         rasterKey != p.rasterKey || inkProgram != p.inkProgram || rasterRevision != p.rasterRevision;
}

}  // namespace plumo::canvas
