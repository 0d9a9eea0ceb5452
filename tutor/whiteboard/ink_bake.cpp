/*
 * Walks the command list once and gathers consecutive strokes into polylines. segmentOf turns a
 * command's shape into points, inkSegment drops results with non-finite numbers, and
 * bakeDrawCommands either extends the open run or closes it and starts another. A command without
 * a segment closes the run before it is stored, which keeps board order.
 */
#include "tutor/whiteboard/ink_bake.h"

#include <cmath>
#include <numbers>

namespace plumo::tutor {
namespace {

constexpr double kJoinDistance = 2;
constexpr double kWidthTolerance = 0.01;

bool dashed(double on, double off) { return on > 0 && off > 0; }

// Samples `at` from t = 0 to t = 1 with both ends included, so 10 steps give 11 points; `steps`
// must be above 0.
std::optional<BakeSegment> curve(int steps, const std::string& color, double sw, auto at) {
  BakeSegment s{{}, color, sw};
  s.points.reserve(static_cast<size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) s.points.push_back(at(static_cast<double>(i) / steps));
  return s;
}

std::optional<BakeSegment> segmentOf(const DrawCmd& cmd) {
  if (const auto* c = std::get_if<DrawCmd_Line>(&cmd)) {
    if (dashed(c->on, c->off)) return std::nullopt;
    return BakeSegment{{{c->x1, c->y1}, {c->x2, c->y2}}, c->color, c->sw};
  }
  if (const auto* c = std::get_if<DrawCmd_QuadBezier>(&cmd)) {
    if (dashed(c->on, c->off)) return std::nullopt;
    return curve(10, c->color, c->sw, [c](double t) {
      double u = 1 - t;
      return Pt2{u * u * c->x0 + 2 * u * t * c->x1 + t * t * c->x2, u * u * c->y0 + 2 * u * t * c->y1 + t * t * c->y2};
    });
  }
  if (const auto* c = std::get_if<DrawCmd_CubicBezier>(&cmd)) {
    if (dashed(c->on, c->off)) return std::nullopt;
    return curve(12, c->color, c->sw, [c](double t) {
      double u = 1 - t, a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
      return Pt2{a * c->x0 + b * c->x1 + d * c->x2 + e * c->x3, a * c->y0 + b * c->y1 + d * c->y2 + e * c->y3};
    });
  }
  if (const auto* c = std::get_if<DrawCmd_Rect>(&cmd)) {
    // The form !(w > 0) turns NaN away along with zero and negative sizes.
    if (c->filled || !(c->w > 0) || !(c->h > 0)) return std::nullopt;
    double r = c->x + c->w, b = c->y + c->h;
    return BakeSegment{{{c->x, c->y}, {r, c->y}, {r, b}, {c->x, b}, {c->x, c->y}}, c->color, c->sw};
  }
  if (const auto* c = std::get_if<DrawCmd_Circle>(&cmd)) {
    if (c->filled || !(c->r > 0)) return std::nullopt;
    auto s = curve(28, c->color, c->sw, [c](double t) {
      double a = t * 2 * std::numbers::pi;
      return Pt2{c->x + c->r * std::cos(a), c->y + c->r * std::sin(a)};
    });
    // The sine of a rounded 2π is not exactly 0, so the first point is copied to close the ring
    // exactly.
    s->points.back() = s->points.front();
    return s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BakeSegment> inkSegment(const DrawCmd& cmd) {
  auto s = segmentOf(cmd);
  if (!s) return s;
  // Scripts can make NaN or infinite numbers; such a command is left to the painter, which skips it.
  if (!std::isfinite(s->sw)) return std::nullopt;
  for (const auto& p : s->points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return s;
}

std::vector<BakeItem> bakeDrawCommands(const std::vector<DrawCmd>& cmds) {
  std::vector<BakeItem> out;
  BakedRun run;
  auto flush = [&] {
    if (run.points.size() >= 2) out.emplace_back(std::move(run));
    run = BakedRun{};
  };
  for (const auto& cmd : cmds) {
    std::optional<BakeSegment> s = inkSegment(cmd);
    if (!s) {
      flush();
      out.emplace_back(UnbakeableCmd{&cmd});
      continue;
    }
    // Width is compared with the run's first segment, so small differences can't add up along a
    // run. Only the run's end is matched with the new start; a line drawn back to front opens a
    // new run.
    bool continues = !run.points.empty() && s->color == run.color && std::abs(s->sw - run.sw) < kWidthTolerance &&
                     std::hypot(s->points.front().x - run.points.back().x,
                                s->points.front().y - run.points.back().y) < kJoinDistance;
    if (continues) {
      // The segment's first point gives way to the run's last: (0,0)-(10,0) then (11,0)-(20,0)
      // leaves a gap of 1, below 2, and yields (0,0), (10,0), (20,0).
      run.points.insert(run.points.end(), s->points.begin() + 1, s->points.end());
    } else {
      flush();
      run = BakedRun{std::move(s->points), std::move(s->color), s->sw};
    }
  }
  flush();
  return out;
}

}  // namespace plumo::tutor
