/*
 * Advances a machine in fixed time steps and turns joint positions into placed parts. step cuts
 * elapsed time into whole steps and hands each to integrate, which moves free joints by force,
 * then sets signals, then couplings, so that motion flows from drivers to driven parts.
 * poseMachine reads only the positions and leaves the parent chain to the renderer.
 */
#include "machines/physics.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace plumo::machines {

StepResult step(const Machine& machine, const MachineState& state, double elapsed, int maxSteps) {
  const double h = kStep;
  double remaining = elapsed;
  int n = 0;
  MachineState s = state;
  while (remaining >= h && n < maxSteps) {
    s = integrate(machine, s);
    ++n;
    remaining -= h;
  }
  // At the step limit the rest is dropped, so slow frames build up no backlog: 0.1 s holds about
  // 12 steps, 8 run and left is 0.
  return {n < maxSteps ? remaining : 0.0, std::move(s)};
}

MachineState integrate(const Machine& machine, const MachineState& state) {
  const double h = kStep;
  const auto parts = machine.partsByName();
  std::map<std::string, double> q = state.positions;
  std::map<std::string, double> v = state.velocities;
  std::set<std::string> driven;
  for (const Coupling& c : machine.couplings) driven.insert(c.driven);
  for (const Signal& s : machine.signals) driven.insert(s.part);

  for (const Joint& j : machine.joints) {
    if (j.kind == JointKind::fixed || driven.count(j.part)) continue;
    auto qi = q.find(j.part);
    auto vi = v.find(j.part);
    const double x = qi != q.end() ? qi->second : j.start;
    const double w = vi != v.end() ? vi->second : 0.0;
    double f = j.motor;
    if (j.stiffness != 0) f = f - j.stiffness * (x - j.rest);
    if (j.mass > 0 && machine.gravity != 0) f = f + gravityTerm(machine, j, parts, x);
    const double inertia = j.inertia ? *j.inertia : derivedInertia(j, parts);
    // With damping 0.5 each step keeps 1 - 0.5 / 120 = 0.9958 of the speed; the clamp stops heavy
    // damping from reversing it.
    const double k = std::clamp(1 - j.damping * h, 0.0, 1.0);
    double w2 = (w + f / inertia * h) * k;
    // Moves by the new speed, not w; with the old one an undamped spring would gain energy at each
    // step.
    double x2 = x + w2 * h;
    if (j.min && x2 <= *j.min) {
      x2 = *j.min;
      w2 = 0;
    }
    if (j.max && x2 >= *j.max) {
      x2 = *j.max;
      w2 = 0;
    }
    // A step gone non-finite (extreme declared values) stops the joint where it was.
    if (!std::isfinite(x2) || !std::isfinite(w2)) {
      x2 = x;
      w2 = 0;
    }
    q[j.part] = x2;
    v[j.part] = w2;
  }

  const double t = state.time + h;
  const auto joints = machine.jointsByPart();
  // Signals set the position outright for the time at which the step ends. Their speed is the
  // change over h, so that couplings can pass it on.
  for (const Signal& sig : machine.signals) {
    auto qi = q.find(sig.part);
    const double prev = qi != q.end() ? qi->second : 0.0;
    double s = sig.centre + sig.amplitude * std::sin(sig.hz * 2 * std::numbers::pi * t + sig.phase);
    if (auto ji = joints.find(sig.part); ji != joints.end()) {
      const Joint& j = *ji->second;
      if (j.min && s < *j.min) s = *j.min;
      if (j.max && s > *j.max) s = *j.max;
    }
    q[sig.part] = s;
    v[sig.part] = (s - prev) / h;
  }

  // Runs in declared order: a coupling listed before the one that moves its driver works from the
  // previous step's value. A gear of ratio 0.25 turns 2 rad into -0.5; belt and rope keep the
  // sign.
  for (const Coupling& c : machine.couplings) {
    auto di = q.find(c.driver);
    if (di == q.end()) continue;
    const double sign = c.kind == CouplingKind::gear ? -1.0 : 1.0;
    auto vi = v.find(c.driver);
    const double dv = vi != v.end() ? vi->second : 0.0;
    const double dq = di->second;
    q[c.driven] = sign * dq * c.ratio;
    v[c.driven] = sign * dv * c.ratio;
  }
  return {std::move(q), std::move(v), t};
}

double derivedInertia(const Joint& joint, const std::map<std::string, const Part*>& partsByName) {
  const double m = joint.mass > 0 ? joint.mass : 1;
  auto it = partsByName.find(joint.part);
  if (it == partsByName.end() || joint.kind == JointKind::slider) return m;
  auto [lo, hi] = meshBounds(it->second->mesh);
  const double a = std::fabs(hi.x - lo.x), b = std::fabs(hi.y - lo.y), c = std::fabs(hi.z - lo.z);
  // Formula of a solid block with the mesh's bounds: sides 2, 3 and 6 with mass 12 give 49. A
  // result near zero falls back to the mass, as integrate divides by it.
  const double inertia = (a * a + b * b + c * c) * m / 12;
  return inertia > 1e-9 ? inertia : m;
}

double gravityTerm(const Machine& machine, const Joint& joint, const std::map<std::string, const Part*>& partsByName,
                   double x) {
  auto it = partsByName.find(joint.part);
  if (it == partsByName.end()) return 0;
  const double g = machine.gravity;
  const V3 n = joint.axis.normalized();
  if (joint.kind == JointKind::slider) return -joint.mass * g * n.y;
  const V3 c = centreOfMass(it->second->mesh);
  const V3 r = c - n * c.dot(n);
  const double len = r.length();
  if (len == 0) return 0;
  // Pendulum torque, zero at x = 0, with len the distance of the centre from the axis. Mass 2 and
  // len 3 at a quarter turn give -2 * 9.81 * 3 = -58.86.
  return -joint.mass * g * len * std::sin(x);
}

// Averages the vertices, so a densely meshed area counts for more than its volume.
V3 centreOfMass(const Mesh& mesh) {
  const size_t n = mesh.vertexCount();
  if (n == 0) return {};
  V3 sum;
  const auto& p = mesh.positions();
  for (size_t i = 0; i < p.size(); i += 3) {
    sum.x += p[i];
    sum.y += p[i + 1];
    sum.z += p[i + 2];
  }
  const double count = static_cast<double>(n);
  return {sum.x / count, sum.y / count, sum.z / count};
}

std::vector<Part> poseMachine(const Machine& machine, const MachineState& state) {
  const auto joints = machine.jointsByPart();
  std::vector<Part> out;
  out.reserve(machine.parts.size());
  for (const Part& p : machine.parts) {
    auto qi = state.positions.find(p.name);
    const double x = qi != state.positions.end() ? qi->second : 0.0;
    auto ji = joints.find(p.name);
    out.push_back(pose(p, ji != joints.end() ? ji->second : nullptr, x));
  }
  return out;
}

Part pose(const Part& part, const Joint* joint, double x) {
  if (!joint || joint->kind == JointKind::fixed) return part;
  const V3 n = joint->axis.normalized();
  Part out = part;
  if (joint->kind == JointKind::slider) {
    out.position = part.position + n * x;
  } else {
    out.rotation = part.rotation + n * x;
  }
  return out;
}

}  // namespace plumo::machines
