// Which desk icon an element shows: the icon's square is found under the element's node (the last
// leaf of the icon's size) and every desk icon is drawn there over the element's fill; the one
// whose ink (how far each pixel lies from the fill) correlates best with the screen's is the one
// shown. A few sub-pixel shifts are tried, since a cached layer drawn at a fractional offset
// resamples what it holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "desk/tokens/desk_icons.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk::test {

// The root-coordinate rectangle of the last leaf under `n` that is `size` square, or none.
inline std::optional<ui::Rect> lastSquareLeaf(const ui::Node& n, ui::Point origin, double size) {
  std::optional<ui::Rect> found;
  if (n.children.empty()) {
    if (std::abs(n.size.width - size) < 1e-6 && std::abs(n.size.height - size) < 1e-6)
      found = ui::Rect{origin.x, origin.y, size, size};
    return found;
  }
  for (const auto& c : n.children)
    if (auto r = lastSquareLeaf(*c, {origin.x + c->offset.x, origin.y + c->offset.y}, size)) found = r;
  return found;
}

// How far a pixel lies from the fill, summed over its colour channels.
inline double inkOf(uint32_t px, uint32_t fill) {
  double d = 0;
  for (int s : {0, 8, 16}) d += std::abs(static_cast<int>((px >> s) & 0xFF) - static_cast<int>((fill >> s) & 0xFF));
  return d;
}

// The correlation of two ink pictures; 0 when either is flat.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(a.size()), mb /= static_cast<double>(a.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// `fillAt` is a point of the element's plain fill, in root coordinates.
inline ::testing::AssertionResult showsIcon(ui::UiRoot& root, const ui::SemanticNode& element, DeskIcon icon,
                                            double size, ui::Color color, ui::Point fillAt) {
  if (!element.source) return ::testing::AssertionFailure() << element.label << ": no node";
  auto box = lastSquareLeaf(*element.source, {element.rect.x, element.rect.y}, size);
  if (!box) return ::testing::AssertionFailure() << element.label << ": no " << size << "-pixel square";
  auto shot = root.render();
  const uint32_t fill = shot->pixel(static_cast<int>(fillAt.x), static_cast<int>(fillAt.y));
  const int x0 = std::max(0, static_cast<int>(std::floor(box->x)) - 2);
  const int y0 = std::max(0, static_cast<int>(std::floor(box->y)) - 2);
  const int x1 = std::min(shot->width(), static_cast<int>(std::ceil(box->right())) + 2);
  const int y1 = std::min(shot->height(), static_cast<int>(std::ceil(box->bottom())) + 2);
  std::vector<double> seen;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) seen.push_back(inkOf(shot->pixel(x, y), fill));
  auto score = [&](DeskIcon candidate) {
    double best = 0;
    for (double dy : {-0.5, 0.0, 0.5})
      for (double dx : {-0.5, 0.0, 0.5}) {
        ui::ImageSurface want(x1 - x0, y1 - y0);
        {
          ui::CairoContext cr(want.get());
          ui::Color(fill).apply(cr.get());
          cairo_paint(cr.get());
          cairo_translate(cr.get(), box->x - x0 + dx, box->y - y0 + dy);
          paintDeskIcon(cr.get(), candidate, size, color);
        }
        std::vector<double> drawn;
        for (int y = 0; y < y1 - y0; ++y)
          for (int x = 0; x < x1 - x0; ++x) drawn.push_back(inkOf(want.pixel(x, y), fill));
        best = std::max(best, correlation(seen, drawn));
      }
    return best;
  };
  const double mine = score(icon);
  if (mine < 0.8) return ::testing::AssertionFailure() << element.label << ": the ink matches by only " << mine;
  for (int i = 1; i <= static_cast<int>(DeskIcon::forum); ++i) {
    auto other = static_cast<DeskIcon>(i);
    if (other == icon) continue;
    if (double theirs = score(other); theirs >= mine)
      return ::testing::AssertionFailure() << element.label << ": looks more like icon " << i << " (" << theirs << ") than "
                                           << static_cast<int>(icon) << " (" << mine << ")";
  }
  return ::testing::AssertionSuccess() << element.label << ": the ink matches by " << mine;
}

}  // namespace plumo::desk::test
