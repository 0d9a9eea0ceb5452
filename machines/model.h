// A machine as immutable values: parts in a tree of parents, joints that turn or slide one part
// each, couplings that pass a joint's motion on, and input signals. Everything refers to a part
// by its name; the lookups below are built on each use.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machines/geometry.h"

namespace plumo::machines {

enum class JointKind { fixed, hinge, slider };
enum class CouplingKind { gear, belt, rope };

// "JointKind.hinge", "CouplingKind.gear".
std::string toString(JointKind k);
std::string toString(CouplingKind k);

inline constexpr double kStep = 1.0 / 120.0;
inline constexpr const char* kDefaultPartColor = "rgba(150,160,180,1)";

struct Part {
  std::string name{};
  Mesh mesh{};
  V3 position{};
  V3 rotation{};
  double scale = 1;
  std::string color = kDefaultPartColor;
  std::optional<std::string> parent{};
};

struct Joint {
  std::string part{};
  JointKind kind = JointKind::hinge;
  V3 axis{0, 0, 1};  // as declared; normalised where used
  double start = 0;
  std::optional<double> min{}, max{};
  double mass = 0;
  std::optional<double> inertia{};
  double damping = 0.5;
  double stiffness = 0;
  double rest = 0;
  double motor = 0;
};

struct Coupling {
  std::string driver, driven;
  CouplingKind kind = CouplingKind::gear;
  double ratio = 1;
};

struct Signal {
  std::string part{};
  double amplitude = 0, hz = 1, phase = 0, centre = 0;
  std::optional<std::string> control{};  // "amplitude", "hz", "phase" or "centre"
  double min = 0, max = 1;
  std::optional<std::string> label{};

  double controlValue() const;
  Signal withValue(double value) const;
};

struct MachineState {
  std::map<std::string, double> positions;
  std::map<std::string, double> velocities;
  double time = 0;
};

struct Machine {
  std::vector<Part> parts;
  std::vector<Joint> joints;
  std::vector<Coupling> couplings;
  double gravity = 9.81;
  double dt = kStep;
  std::vector<Signal> signals;

  std::map<std::string, const Part*> partsByName() const;
  std::map<std::string, const Joint*> jointsByPart() const;
  bool isDriven() const { return !signals.empty(); }
  // The period of the slowest signal; 1 when none has a positive, finite frequency.
  double signalPeriod() const;
  MachineState initialState() const;
};

struct MachineLabel {
  std::string part{}, text{};
  double dx = 0, dy = 0, size = 12;
  std::string color = "rgba(226,232,238,1)";
};

struct MachineAbout {
  std::string title, text;
};

struct MachineTrace {
  std::string part{};
  int samples = 180;
  std::string color = "rgba(236,255,208,0.85)";
  double width = 2;
  double persistence = 0;
};

struct MachineSpec {
  Machine machine;
  std::set<std::string> allowOverlap;  // "a|b", the smaller name first
  std::vector<std::string> skipped;
  bool standing = true;
  std::vector<MachineLabel> labels;
  std::optional<MachineTrace> trace;
  std::map<std::string, MachineAbout> about;
};

// The key of a pair of part names as `allowOverlap` holds it.
std::string overlapKey(const std::string& a, const std::string& b);

}  // namespace plumo::machines
