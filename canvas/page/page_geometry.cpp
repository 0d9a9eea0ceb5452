/*
 * Lays out the page column from the screen size and maps a content point back to a page and a
 * position on it.
 */
#include "canvas/page/page_geometry.h"

#include <cmath>

#include "canvas/painting/page_painter.h"

namespace plumo::canvas {

PageGeometry PageGeometry::compute(double screenWidth, double screenHeight, double topSafe, double inset) {
  PageGeometry g;
  g.pageWidth = screenWidth - inset;
  g.pageHeight = g.pageWidth * 4 / 3;
  // For a page width of 768 the height is 1024 and the gap 60, which makes the pitch 1084.
  g.pageGap = g.pageWidth * 0.078125;
  g.scale = g.pageWidth / kPageWidth;
  g.pitch = g.pageHeight + g.pageGap;
  g.viewTop = 56 + topSafe;
  g.viewHeight = screenHeight - topSafe - 56;
  return g;
}

double PageGeometry::columnHeight(int pages) const {
  return pages <= 0 ? 0 : pages * pageHeight + (pages - 1) * pageGap;
}

std::optional<PageHit> hitPage(double cx, double cy, double pageHeight, double pageGap, double scale, int pageCount) {
  if (pageHeight <= 0 || scale <= 0) return std::nullopt;
  double pitch = pageHeight + pageGap;
  double page = std::floor(cy / pitch);
  // Written as a negation so that NaN is rejected too, before the cast to int below.
  if (!(page >= 0 && page < pageCount)) return std::nullopt;
  // With that pitch, cy = 1100 falls on page 1 with dy = 16, while cy = 1050 leaves dy above 1024
  // on page 0 and lies in the gap.
  double dy = cy - page * pitch;
  if (dy < 0 || dy > pageHeight) return std::nullopt;
  double x = cx / scale;
  if (!(x >= 0 && x <= kPageWidth)) return std::nullopt;
  return PageHit{static_cast<int>(page), x, dy / scale};
}

}  // namespace plumo::canvas
