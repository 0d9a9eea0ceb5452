/*
 * Converts between token ids, SVG path text and polylines. tokens_to_svg drops incomplete commands
 * instead of failing, and svg_to_strokes reads that text back with curves sampled into points. The
 * reader is no general SVG parser: it looks for the exact kPathPrefix the writer emits and knows
 * absolute M, Q and C with unsigned integers, so both sides must change together.
 */
#include "engine/vision/svg_tokens.h"

#include <cstdlib>

namespace plumo::vision {

namespace {

// Coordinates are offset by kFirstCoordinate: id 10 means 0 and id 1009 means 999.
constexpr int64_t kBegin = 5, kEnd = 6, kMove = 7, kQuad = 8, kCubic = 9, kFirstCoordinate = 10;
constexpr const char* kPathPrefix = "<path d=\"";
constexpr int kSegmentPoints = 20;

struct Point {
  float x = 0, y = 0;
};

// Runs one command from the pen position and moves the pen to its end. A wrong number count, or
// the initial command 0, changes nothing.
void apply(char command, const std::vector<float>& n, Point& pen, InkStroke& points) {
  auto at = [&](size_t i) { return Point{n[2 * i] / 999.0f, n[2 * i + 1] / 999.0f}; };
  if (command == 'M' && n.size() == 2) {
    pen = at(0);
    points.emplace_back(pen.x, pen.y);
  } else if (command == 'Q' && n.size() == 4) {
    Point c = at(0), e = at(1);
    // Starts at 1 because the previous command already emitted the pen position; j = 20 gives t =
    // 1, the end point. M followed by Q makes 21 points.
    for (int j = 1; j <= kSegmentPoints; ++j) {
      float t = static_cast<float>(j) / kSegmentPoints, u = 1 - t;
      points.emplace_back(u * u * pen.x + 2 * u * t * c.x + t * t * e.x, u * u * pen.y + 2 * u * t * c.y + t * t * e.y);
    }
    pen = e;
  } else if (command == 'C' && n.size() == 6) {
    Point c1 = at(0), c2 = at(1), e = at(2);
    for (int j = 1; j <= kSegmentPoints; ++j) {
      float t = static_cast<float>(j) / kSegmentPoints, u = 1 - t;
      float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      points.emplace_back(a * pen.x + b * c1.x + c * c2.x + d * e.x, a * pen.y + b * c1.y + c * c2.y + d * e.y);
    }
    pen = e;
  }
}

InkStroke pathPoints(std::string_view d) {
  InkStroke points;
  Point pen;
  char command = 0;
  std::vector<float> numbers;
  for (size_t i = 0; i < d.size();) {
    char c = d[i];
    if (c >= '0' && c <= '9') {
      size_t from = i;
      while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
      // strtof needs a terminated string, which a view into the path does not offer.
      numbers.push_back(std::strtof(std::string(d.substr(from, i - from)).c_str(), nullptr));
      continue;
    }
    if (c == 'C' || c == 'M' || c == 'Q') {
      apply(command, numbers, pen, points);
      numbers.clear();
      command = c;
    }
    ++i;
  }
  // A command runs when the next letter arrives, so the last one has to be run here.
  apply(command, numbers, pen, points);
  return points;
}

}  // namespace

std::string tokens_to_svg(std::span<const int64_t> tokens) {
  std::vector<std::string> paths;
  std::string current;
  bool open = false;
  for (size_t i = 0; i < tokens.size();) {
    int64_t t = tokens[i];
    if (t == kBegin) {
      current.clear();
      open = true;
      ++i;
    } else if (t == kEnd) {
      if (open && !current.empty()) paths.push_back(current);
      open = false;
      ++i;
    } else if (t == kMove || t == kQuad || t == kCubic) {
      size_t want = t == kMove ? 2 : t == kQuad ? 4 : 6;
      std::vector<int64_t> values;
      // Stops at the first id that is no coordinate without consuming it. In 5, 7, 10, 1009, 9,
      // 12, 6 the move becomes M0,999, the cubic with one value is dropped, and 6 still closes the
      // path.
      for (++i; i < tokens.size() && tokens[i] >= kFirstCoordinate && values.size() < want; ++i)
        values.push_back(tokens[i] - kFirstCoordinate);
      if (open && values.size() == want) {
        current += t == kMove ? 'M' : t == kQuad ? 'Q' : 'C';
        for (size_t k = 0; k < values.size(); ++k) {
          if (k) current += ',';
          current += std::to_string(values[k]);
        }
      }
    } else {
      ++i;
    }
  }
  // Keeps a path whose end token never came, for example when generation hit its length limit.
  if (open && !current.empty()) paths.push_back(current);
  std::string svg = "<svg viewBox=\"0 0 999 999\">";
  for (const std::string& p : paths) svg += kPathPrefix + p + "\"/>";
  return svg + "</svg>";
}

std::vector<InkStroke> svg_to_strokes(const std::string& svg) {
  std::vector<InkStroke> strokes;
  const std::string_view prefix = kPathPrefix;
  size_t at = svg.find(prefix);
  while (at != std::string::npos) {
    size_t from = at + prefix.size();
    size_t next = svg.find(prefix, from);
    std::string_view piece = std::string_view(svg).substr(from, (next == std::string::npos ? svg.size() : next) - from);
    size_t quote = piece.find('"');
    if (quote != std::string_view::npos) {
      InkStroke points = pathPoints(piece.substr(0, quote));
      // A lone M gives a single point, which is no stroke.
      if (points.size() >= 2) strokes.push_back(std::move(points));
    }
    at = next;
  }
  return strokes;
}

}  // namespace plumo::vision
