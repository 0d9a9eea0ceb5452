/*
 * Turns text into pen strokes by looking up each character's shape in a unit box, then scaling and
 * shifting it to its place on the line. Shapes are built from straight points and sampled ellipse
 * arcs, and each path in the result is one pen-down stroke, so the number of paths is the number
 * of strokes to draw. Drawing and measuring share one fixed advance per character, which keeps a
 * measured width in step with where the letters land.
 */
#include "tests/journeys/print_letters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::journey {

namespace {

// The widest shape, 'w', reaches 0.56, so neighbouring letters stay at least 0.14 of the size
// apart.
constexpr double kAdvance = 0.7;  // of the size, per letter

// A part of an ellipse in a letter's unit box, from angle a0 to a1 (degrees, y down).
Path arc(double cx, double cy, double rx, double ry, double a0, double a1) {
  Path p;
  // About one segment per 12 degrees, but at least 6: a 330 degree sweep gives 27 segments, hence
  // 28 points with both ends.
  int n = std::max(6, static_cast<int>(std::abs(a1 - a0) / 12));
  for (int i = 0; i <= n; ++i) {
    // Multiplying by i before dividing keeps this in floating point; i / n alone would be integer
    // division.
    double a = (a0 + (a1 - a0) * i / n) * std::numbers::pi / 180;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

// The result is one stroke, so any gap between a's end and b's start becomes a straight pen line;
// the diagonal of '2' is made this way.
Path join(Path a, const Path& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Strokes of one letter in a unit box: y 0 is the ascender line, 0.5 the x-height, 1 the baseline.
std::vector<Path> glyph(char c) {
  switch (c) {
    case 'a': return {join(arc(0.25, 0.75, 0.22, 0.24, -20, -350), Path{{0.47, 0.5}, {0.47, 1.0}})};
    case 'c': return {arc(0.27, 0.75, 0.24, 0.25, -40, -320)};
    case 'd': return {arc(0.25, 0.75, 0.22, 0.24, -10, -350), Path{{0.5, 0.0}, {0.5, 1.0}}};
    case 'e': return {join(Path{{0.03, 0.75}, {0.48, 0.75}}, arc(0.26, 0.75, 0.23, 0.25, 0, -310))};
    case 'g': return {arc(0.25, 0.72, 0.22, 0.22, -10, -350), join(Path{{0.48, 0.5}, {0.48, 1.1}}, arc(0.26, 1.1, 0.22, 0.2, 0, 160))};
    case 'h': return {Path{{0.03, 0.0}, {0.03, 1.0}}, join(arc(0.25, 0.72, 0.21, 0.2, 180, 360), Path{{0.46, 1.0}})};
    case 'i': return {Path{{0.2, 0.5}, {0.2, 1.0}}, Path{{0.2, 0.3}, {0.21, 0.32}}};
    case 'l': return {Path{{0.15, 0.0}, {0.15, 1.0}}};
    case 'n': return {Path{{0.03, 0.5}, {0.03, 1.0}}, join(arc(0.25, 0.72, 0.21, 0.2, 180, 360), Path{{0.46, 1.0}})};
    case 'o': return {arc(0.26, 0.75, 0.23, 0.25, -90, 270)};
    case 'r': return {Path{{0.05, 0.5}, {0.05, 1.0}}, arc(0.3, 0.72, 0.25, 0.2, 180, 290)};
    case 's': return {Path{{0.45, 0.56}, {0.3, 0.5}, {0.1, 0.52}, {0.05, 0.62}, {0.15, 0.72}, {0.38, 0.78}, {0.46, 0.88},
                           {0.38, 0.98}, {0.18, 1.0}, {0.02, 0.94}}};
    case 't': return {Path{{0.2, 0.15}, {0.2, 1.0}}, Path{{0.02, 0.5}, {0.4, 0.5}}};
    case 'u': return {join(join(Path{{0.03, 0.5}}, arc(0.24, 0.8, 0.21, 0.2, 180, 0)), Path{{0.45, 0.5}, {0.45, 1.0}})};
    case 'w': return {Path{{0.0, 0.5}, {0.14, 1.0}, {0.28, 0.6}, {0.42, 1.0}, {0.56, 0.5}}};
    case 'x': return {Path{{0.03, 0.5}, {0.45, 1.0}}, Path{{0.45, 0.5}, {0.03, 1.0}}};
    case 'y': return {Path{{0.03, 0.5}, {0.25, 1.0}}, Path{{0.47, 0.5}, {0.2, 1.3}}};
    case '2': return {join(arc(0.25, 0.25, 0.22, 0.22, 200, 380), Path{{0.03, 1.0}, {0.5, 1.0}})};
    case '3': return {join(arc(0.24, 0.25, 0.22, 0.23, 200, 450), arc(0.24, 0.74, 0.25, 0.26, 270, 520))};
    case '5': return {join(Path{{0.45, 0.0}, {0.08, 0.0}, {0.05, 0.45}}, arc(0.24, 0.7, 0.24, 0.28, 230, 500))};
    case '+': return {Path{{0.03, 0.62}, {0.47, 0.62}}, Path{{0.25, 0.4}, {0.25, 0.84}}};
    case '=': return {Path{{0.03, 0.52}, {0.47, 0.52}}, Path{{0.03, 0.74}, {0.47, 0.74}}};
    case '-': return {Path{{0.03, 0.66}, {0.47, 0.66}}};
    // Any character without a shape draws as a small closed box, not as nothing.
    default: return {Path{{0.05, 0.5}, {0.45, 0.5}, {0.45, 1.0}, {0.05, 1.0}, {0.05, 0.5}}};
  }
}

}  // namespace

std::vector<Path> printedText(const std::string& text, double x, double y, double size) {
  std::vector<Path> out;
  double left = x;
  for (char c : text) {
    // A space adds no stroke but still advances below.
    if (c != ' ') {
      for (Path p : glyph(c)) {
        // In "cat" at x 0, y 0 and size 24, the 't' has left = 33.6, so its stem is at x 38.4.
        for (Point& pt : p) pt = {left + pt.x * size, y + pt.y * size};
        out.push_back(std::move(p));
      }
    }
    left += kAdvance * size;
  }
  return out;
}

// Counts spaces and the gap after the last letter, and is relative to the start: "cat" at size 24
// gives 50.4.
double printedWidth(const std::string& text, double size) { return static_cast<double>(text.size()) * kAdvance * size; }

}  // namespace plumo::journey
