// The stroke being drawn on the canvas: pointer samples in, the engine's smoothed points out after
// every sample, and at the drag's end either a finished stroke or an eraser path for the hub.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/page/page_geometry.h"

namespace plumo::canvas {

struct RawSample {
  double x = 0, y = 0;
  double t = 0;  // whole milliseconds since the stroke's first sample
};

struct PenPosition {
  double fx = 0, fy = 0;  // fractions of the page, 0..1
};

// What the drag's end hands to the state hub.
struct CommitStroke {
  int page = 0;
  app::CommittedStroke stroke;
};
struct EraseAlong {
  int page = 0;
  std::vector<app::SP> path;
};
using StrokeOutcome = std::variant<std::monostate, CommitStroke, EraseAlong>;

class StrokeInput {
 public:
  // Runs the whole sample list through the engine (synchronous), with the brush's maxR then minR.
  using ProcessStroke = std::function<std::vector<app::SP>(const std::vector<RawSample>&, double maxR, double minR)>;
  using Clock = std::function<int64_t()>;

  StrokeInput(ProcessStroke process, Clock nowMs) : process_(std::move(process)), now_(std::move(nowMs)) {}

  // Points are content coordinates (after the inverse view transform).
  void drawStart(double cx, double cy, const PageGeometry& g, int pageCount, const app::BrushConfig& brush);
  void drawUpdate(double cx, double cy, const PageGeometry& g, int pageCount, const app::BrushConfig& brush);
  // Always returns to idle before the hub is asked to do anything.
  StrokeOutcome drawEnd(const app::BrushConfig& brush);

  const std::vector<app::SP>& live() const { return live_; }
  const std::vector<RawSample>& raw() const { return raw_; }
  int livePage() const { return livePage_; }
  const std::optional<PenPosition>& penPosition() const { return pen_; }

 private:
  void addRaw(double x, double y, const app::BrushConfig& brush);

  ProcessStroke process_;
  Clock now_;
  std::vector<app::SP> live_;
  std::vector<RawSample> raw_;
  int64_t strokeStartMs_ = 0;
  int livePage_ = 0;
  std::optional<PenPosition> pen_;
};

}  // namespace plumo::canvas
