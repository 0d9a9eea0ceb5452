// Paints one notebook page: paper with ruling and margin, committed ink, the live stroke and the
// eraser preview. Page units: 768 x 1024; a page shown W pixels wide paints at scale W / 768.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/ink_raster.h"

namespace plumo::canvas {

inline constexpr double kPageWidth = 768;
inline constexpr double kPageHeight = 1024;
inline constexpr double kRuleSpacing = 26;
inline constexpr double kMarginX = 58;
inline constexpr uint32_t kPaperColor = 0xFFF1EBDD;
inline constexpr uint32_t kRuleColor = 0xFFDCD2BE;
inline constexpr uint32_t kMarginColor = 0xFFCBA69C;

struct PagePainter {
  const app::StrokeList* strokes = nullptr;  // compared by identity
  const std::vector<app::SP>* live = nullptr;  // compared by identity; null = none
  // Null: ink takes the outline route (committed ink too, so a page never goes blank).
  const InkProgram* inkProgram = nullptr;
  double scale = 1;
  app::BrushConfig brush;
  bool paper = true;
  InkRaster* raster = nullptr;
  int rasterKey = 0;
  double pixelRatio = 1;
  // Device rows the ink is drawn for: chunks wholly outside are skipped (a band of a banded paint).
  double rowsFrom = 0;
  double rowsTo = std::numeric_limits<double>::infinity();
  // The raster's count of images drawn in the background: one arriving repaints the page.
  uint64_t rasterRevision = 0;

  void paint(cairo_t* cr, double width, double height) const;
  bool shouldRepaint(const PagePainter& previous) const;

  // Building blocks, shared with the raster drawer.
  void drawCommitted(cairo_t* cr, double width, double height, double atScale,
                     std::span<const app::StrokeRef> list) const;
  void drawViaShader(cairo_t* cr, double width, double height, double atScale, const std::vector<app::SP>& pts,
                     size_t from, size_t to, uint32_t color, double opacity, bool pencil) const;
  void uploadAndDraw(cairo_t* cr, double width, double height, double atScale, const std::vector<app::SP>& pts,
                     size_t from, size_t to, uint32_t color, double opacity, bool pencil) const;
  // Committed ink onto an ARGB32 image of width x height device pixels, split into `bands`
  // horizontal bands drawn on threads of their own, each with its own view of the image and its own
  // Cairo context. The strokes are only read. Returns false (drawing nothing) for an unusable image.
  bool drawCommittedInBands(cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> list,
                            int bands) const;
};

void drawRuling(cairo_t* cr, double width, double height, double scale);
void setSourceArgb(cairo_t* cr, uint32_t argb);
// Colour with its own alpha replaced by `opacity`.
void setSourceRgbOpacity(cairo_t* cr, uint32_t argb, double opacity);

}  // namespace plumo::canvas
