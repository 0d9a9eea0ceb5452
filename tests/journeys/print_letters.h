// Pen paths of simple print letters, in screen or page units (y down), as a student prints them.
#pragma once

#include <string>
#include <vector>

namespace plumo::journey {

struct Point {
  double x = 0, y = 0;
};
using Path = std::vector<Point>;

// Paths of simple print letters, `size` pixels high, starting at (x, y) = top left; the pen's
// strokes of one word, each a path. Letters a–z, digits and + - = are known.
std::vector<Path> printedText(const std::string& text, double x, double y, double size);
// The left edge after `text` at that size (for placing the next word).
double printedWidth(const std::string& text, double size);

}  // namespace plumo::journey
