// Fixed steps of 1/120 s over a machine's state, and the pose of its parts for a state. Pure
// functions: a step returns a new state, a pose new parts. Deterministic (no fast-math, no
// contraction), so the same machine and state always give the same positions.
#pragma once

#include <utility>
#include <vector>

#include "machines/model.h"

namespace plumo::machines {

struct StepResult {
  double left = 0;  // seconds not simulated, carried into the next call
  MachineState state;
};

StepResult step(const Machine& machine, const MachineState& state, double elapsed, int maxSteps = 8);
MachineState integrate(const Machine& machine, const MachineState& state);

double derivedInertia(const Joint& joint, const std::map<std::string, const Part*>& partsByName);
double gravityTerm(const Machine& machine, const Joint& joint, const std::map<std::string, const Part*>& partsByName,
                   double x);
V3 centreOfMass(const Mesh& mesh);

std::vector<Part> poseMachine(const Machine& machine, const MachineState& state);
Part pose(const Part& part, const Joint* joint, double x);

}  // namespace plumo::machines
