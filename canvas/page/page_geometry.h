// Where the pages of the notebook column lie on the screen, and which page a point falls on.
#pragma once

#include <optional>

namespace plumo::canvas {

struct PageGeometry {
  double pageWidth = 0;   // W: screen width less the whiteboard's side
  double pageHeight = 0;  // W * 4 / 3
  double pageGap = 0;     // 60 page units
  double scale = 1;       // content units per page unit
  double pitch = 0;       // pageHeight + pageGap
  double viewTop = 0;     // below the title band
  double viewHeight = 0;

  static PageGeometry compute(double screenWidth, double screenHeight, double topSafe, double whiteboardInset);
  // Height of a column of n pages.
  double columnHeight(int pages) const;
};

struct PageHit {
  int page = 0;
  double x = 0, y = 0;  // page units
};

// Both ends of each range belong to the page; the gap below a page hits nothing.
std::optional<PageHit> hitPage(double cx, double cy, double pageHeight, double pageGap, double scale, int pageCount);

}  // namespace plumo::canvas
