// The steady hand's geometry: the four figures sampled as polylines and the score of a student's
// strokes against one of them. Coordinates are in units of the board's side (0..1, y down).
// Everything here is a pure function of its arguments.
#pragma once

#include <string>
#include <vector>

namespace plumo::desk {

struct TracePoint {
  double x = 0, y = 0;
  bool operator==(const TracePoint&) const = default;
};
using TraceStroke = std::vector<TracePoint>;

struct TraceFigure {
  std::string name;
  std::vector<TracePoint> points;  // 400, both ends included
};

// Circle, wave, figure eight, spiral; built once, when first asked for.
const std::vector<TraceFigure>& kTraceFigures();

struct TraceScore {
  int score = 0;         // 0..100
  double coverage = 0;   // 0..1
};

inline constexpr double kTraceTolerance = 0.045;
inline constexpr double kTraceSpacing = kTraceTolerance / 2;

double distanceToSegment(TracePoint p, TracePoint a, TracePoint b);
// +infinity for an empty list; the ends are not joined.
double distanceToPolyline(TracePoint p, const std::vector<TracePoint>& line);
// Points `spacing` apart along the line (the last may be closer); fewer than two points or a
// spacing not above 0 give a copy.
std::vector<TracePoint> resample(const std::vector<TracePoint>& line, double spacing);
TraceScore scoreTrace(const std::vector<TracePoint>& figure, const std::vector<TraceStroke>& strokes);

}  // namespace plumo::desk
