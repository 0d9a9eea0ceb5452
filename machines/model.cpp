/*
 * Derives what the solver and the view ask of a machine: names for kinds, the value behind a
 * signal's control, lookups by part name and the starting state. Nothing here changes a machine;
 * withValue returns an altered copy.
 */
#include "machines/model.h"

#include <cmath>

namespace plumo::machines {

std::string toString(JointKind k) {
  switch (k) {
    case JointKind::fixed: return "JointKind.fixed";
    case JointKind::hinge: return "JointKind.hinge";
    case JointKind::slider: return "JointKind.slider";
  }
  return "JointKind.fixed";
}

std::string toString(CouplingKind k) {
  switch (k) {
    case CouplingKind::gear: return "CouplingKind.gear";
    case CouplingKind::belt: return "CouplingKind.belt";
    case CouplingKind::rope: return "CouplingKind.rope";
  }
  return "CouplingKind.gear";
}

double Signal::controlValue() const {
  if (!control) return 0;
  if (*control == "amplitude") return amplitude;
  if (*control == "hz") return hz;
  if (*control == "phase") return phase;
  if (*control == "centre") return centre;
  return 0;
}

// An unknown control name leaves the copy unchanged, and controlValue reads it as 0.
Signal Signal::withValue(double value) const {
  Signal s = *this;
  if (!control) return s;
  if (*control == "amplitude") s.amplitude = value;
  else if (*control == "hz") s.hz = value;
  else if (*control == "phase") s.phase = value;
  else if (*control == "centre") s.centre = value;
  return s;
}

// The pointers refer into parts and hold only while that vector is unchanged; a repeated name
// keeps its last part.
std::map<std::string, const Part*> Machine::partsByName() const {
  std::map<std::string, const Part*> out;
  for (const Part& p : parts) out[p.name] = &p;
  return out;
}

std::map<std::string, const Joint*> Machine::jointsByPart() const {
  std::map<std::string, const Joint*> out;
  for (const Joint& j : joints) out[j.part] = &j;
  return out;
}

// Signals at 0.5 and 2 Hz give 1 / 0.5 = 2 s.
double Machine::signalPeriod() const {
  double slowest = 0;
  for (const Signal& s : signals) {
    if (s.hz > 0 && std::isfinite(s.hz) && (slowest == 0 || s.hz < slowest)) slowest = s.hz;
  }
  return slowest > 0 ? 1 / slowest : 1;
}

MachineState Machine::initialState() const {
  MachineState s;
  for (const Joint& j : joints) {
    s.positions[j.part] = j.start;
    s.velocities[j.part] = 0;
  }
  return s;
}

// Both orders of "arm" and "base" give "arm|base".
std::string overlapKey(const std::string& a, const std::string& b) { return a < b ? a + "|" + b : b + "|" + a; }

}  // namespace plumo::machines
