// The path a traced part's centre takes over one signal period, sampled once and projected, and
// the line commands that draw it for the present moment, each stretch fading with its age.
#pragma once

#include <string>
#include <vector>

#include "machines/model.h"
#include "machines/scene.h"

namespace plumo::machines {

struct TracePoint {
  double x = 0, y = 0, t = 0;
};

struct TraceRgba {
  long r = 236, g = 255, b = 208;
  double a = 1;
};

// The state at time t as the signals and couplings fix it (no physics).
MachineState traceStateAt(const Machine& machine, double t);
std::vector<TracePoint> tracePath(const Machine& machine, const MachineTrace& trace, const IsoCamera& camera);
std::vector<DrawCmd> fadedTrace(const std::vector<TracePoint>& points, const MachineTrace& trace, double now,
                                double period);
// The channels of a colour text; pieces that are not finite numbers within ±1e9 do not read.
TraceRgba traceRgba(const std::string& color);

}  // namespace plumo::machines
