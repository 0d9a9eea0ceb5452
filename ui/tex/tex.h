// Our TeX mathematics renderer: a subset of TeX (scripts, fractions, roots, stretched delimiters,
// Greek, relations, arrows, operators, big operators with limits, function names, \text, \mathrm,
// \mathbf, accents, spaces, aligned, cases and the matrix environments) laid out into a box and
// painted with Pango and Cairo in Latin Modern, then DejaVu Serif. Anything else gives no box, and
// `mathFormula` shows the raw source instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/text.h"

namespace plumo::ui::tex {

// One painted piece; coordinates are relative to the box's left edge and baseline (y grows down).
struct TexItem {
  enum class Kind { glyphs, rule, radical, delimiter };
  Kind kind = Kind::glyphs;
  std::string text;  // glyphs and delimiters
  double size = 0;   // font size of glyphs and delimiters
  int weight = 400;
  bool italic = false;
  double x = 0, y = 0;  // glyphs: left and baseline; others: top-left
  double w = 0, h = 0;  // the extent drawn (glyphs: advance and ink height)
};

class TexBox {
 public:
  double width = 0, ascent = 0, descent = 0;
  std::vector<TexItem> items;

  Size size() const { return {width, ascent + descent}; }
  double baseline() const { return ascent; }
  // Paints with the box's top-left at `origin`.
  void paint(cairo_t* cr, Point origin, Color color) const;
};

// Sources longer than this, or nested deeper, are not typeset (shown raw).
inline constexpr size_t kMaxSourceUnits = 4096;
inline constexpr int kMaxDepth = 64;

// The formula in `style`'s size (its colour is the paint's); `display` sets display style (larger
// operators, limits above and below). None when the source is outside the subset or malformed.
std::optional<TexBox> typeset(std::string_view source, const TextStyle& style, bool display = false);

struct MathFormulaProps {
  std::string tex{};
  TextStyle style{};
  bool display = false;
};
// The typeset formula at its natural size, or the raw source in `style` when it cannot be typeset.
El mathFormula(MathFormulaProps p);

}  // namespace plumo::ui::tex
