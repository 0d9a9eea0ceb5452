/*
 * Works out where a machine's parts stand at a given time from its signals and couplings alone,
 * and turns one part's motion into a drawn trail. tracePath poses the whole machine at evenly
 * spaced times over a signal period and projects the part's centre at each. fadedTrace then needs
 * only those points and the present time, so the costly sampling need not be repeated for every
 * frame.
 */
#include "machines/trace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <regex>

#include "machines/physics.h"

namespace plumo::machines {

// Later steps overwrite earlier ones: joint starts first, then signals held within their joint's
// limits, then couplings. A signal whose part has no joint is not limited.
MachineState traceStateAt(const Machine& machine, double t) {
  MachineState s;
  for (const Joint& j : machine.joints) s.positions[j.part] = j.start;
  const auto joints = machine.jointsByPart();
  for (const Signal& sig : machine.signals) {
    double v = sig.centre + sig.amplitude * std::sin(2 * std::numbers::pi * sig.hz * t + sig.phase);
    if (auto it = joints.find(sig.part); it != joints.end()) {
      if (it->second->min && v < *it->second->min) v = *it->second->min;
      if (it->second->max && v > *it->second->max) v = *it->second->max;
    }
    s.positions[sig.part] = v;
  }
  // Couplings run in list order, so a chain follows through only if each driver is set before it
  // is read. A gear turns the other way: a driver at 0.5 with ratio 2 puts the driven part at -1,
  // any other kind at 1.
  for (const Coupling& c : machine.couplings) {
    auto it = s.positions.find(c.driver);
    if (it == s.positions.end()) continue;
    const double d = it->second;
    s.positions[c.driven] = c.kind == CouplingKind::gear ? -d * c.ratio : d * c.ratio;
  }
  for (const Joint& j : machine.joints) s.velocities[j.part] = 0;
  s.time = t;
  return s;
}

std::vector<TracePoint> tracePath(const Machine& machine, const MachineTrace& trace, const IsoCamera& camera) {
  std::vector<TracePoint> out;
  if (!machine.isDriven() || trace.samples <= 1) return out;
  bool present = false;
  for (const Part& p : machine.parts) present = present || p.name == trace.part;
  if (!present) return out;
  const double period = machine.signalPeriod();
  // Both ends are included, which closes the loop: 4 samples over a period of 2 give times 0, 0.5,
  // 1, 1.5 and 2.
  for (int i = 0; i <= trace.samples; ++i) {
    const double t = i * period / trace.samples;
    std::vector<Part> posed = poseMachine(machine, traceStateAt(machine, t));
    PartIndex byName = indexParts(posed);
    auto it = byName.find(trace.part);
    if (it == byName.end()) continue;
    Mesh m = composedMesh(*it->second, byName);
    const size_t n = m.vertexCount();
    if (n == 0) continue;
    V3 sum;
    // The centre is the plain mean of the mesh's vertices in world space, not a centre of volume.
    for (size_t v = 0; v < n; ++v) sum = sum + m.vertex(v);
    const double count = static_cast<double>(n);
    Projected pr = camera.project({sum.x / count, sum.y / count, sum.z / count});
    if (std::isfinite(pr.x) && std::isfinite(pr.y)) out.push_back({pr.x, pr.y, t});
  }
  return out;
}

TraceRgba traceRgba(const std::string& color) {
  static const std::regex pattern(R"(rgba?\(([^)]*)\))");
  std::smatch match;
  if (std::regex_search(color, match, pattern)) {
    std::string inside = match[1].str();
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
      size_t comma = inside.find(',', from);
      pieces.push_back(inside.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (pieces.size() >= 3) {
      // A channel that does not read becomes 255, while an unreadable alpha stays 1. The reader's
      // bound of ±1e9 keeps the rounding within a long.
      auto ch = [&](size_t i) {
        auto v = readColourNumber(pieces[i]);
        return v ? std::lround(*v) : 255L;
      };
      TraceRgba out{ch(0), ch(1), ch(2), 1.0};
      if (pieces.size() >= 4) {
        if (auto a = readColourNumber(pieces[3])) out.a = *a;
      }
      return out;
    }
  }
  std::string rest = color;
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash, 1);
  if (rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    // Six checked hex digits always fit: "ff8000" splits into 255, 128 and 0.
    long v = std::strtol(rest.c_str(), nullptr, 16);
    return {v >> 16 & 255, v >> 8 & 255, v & 255, 1.0};
  }
  return {};
}

std::vector<DrawCmd> fadedTrace(const std::vector<TracePoint>& points, const MachineTrace& trace, double now,
                                double period) {
  std::vector<DrawCmd> out;
  if (points.size() < 2) return out;
  const TraceRgba k = traceRgba(trace.color);
  const bool fading = trace.persistence > 0 && period > 0;
  for (size_t i = 1; i < points.size(); ++i) {
    const TracePoint &a = points[i - 1], &b = points[i];
    tutor::DrawCmd_Line line{.x1 = a.x, .y1 = a.y, .x2 = b.x, .y2 = b.y, .color = trace.color, .sw = trace.width};
    if (fading) {
      // A stretch is as old as the time since the part last passed its end point. With period 2,
      // now 1 and end time 1.5, the remainder -0.5 wraps to 1.5.
      double age = std::fmod(now - b.t, period);
      if (age < 0) age += period;
      // Adding the period to a tiny negative remainder can round up to the period itself, which
      // means the part is there now.
      if (age >= period) age = 0;
      if (age > trace.persistence) continue;
      // At the full persistence the stretch is down to about 5% of the colour's own alpha, and
      // then it is dropped.
      const double alpha = k.a * std::exp(-3 * age / trace.persistence);
      if (alpha < 0.02) continue;
      char buf[96];
      std::snprintf(buf, sizeof buf, "rgba(%ld,%ld,%ld,%.3f)", k.r, k.g, k.b, alpha);
      line.color = buf;
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace plumo::machines
