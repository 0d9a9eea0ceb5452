// A $1 unistroke recogniser: resample, rotate by the indicative angle, scale, centre, then the
// best template by path distance at the best angle (golden-section search over ±45°). Its
// templates are made in code; each shape keeps several samples because $1 minds the start point
// and the drawing direction.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plumo::canvas {

struct ShapePoint {
  double x = 0, y = 0;
};

enum class ShapeTemplate { line, circle, rectangle, triangle, star };

struct ShapeMatch {
  ShapeTemplate shape = ShapeTemplate::line;
  double score = 0;  // 0..1
};

class DollarOneRecognizer {
 public:
  static constexpr int kSamplePoints = 64;
  static constexpr double kSquareSize = 250;
  // Below this ratio of the short side to the long one the input is scaled uniformly, so a line
  // is not stretched into a square.
  static constexpr double kThinRatio = 0.3;

  // The five reference shapes, each drawn from several starts in both directions.
  static const DollarOneRecognizer& standard();

  void addTemplate(ShapeTemplate shape, const std::vector<ShapePoint>& points);
  // None for a degenerate list (fewer than 2 points or no extent).
  std::optional<ShapeMatch> recognise(const std::vector<ShapePoint>& points) const;

 private:
  struct Sample {
    ShapeTemplate shape;
    std::vector<ShapePoint> points;
  };
  std::vector<Sample> samples_;
};

// Normalised as the recogniser compares them; empty for a degenerate list.
std::vector<ShapePoint> dollarNormalise(const std::vector<ShapePoint>& points);

}  // namespace plumo::canvas
