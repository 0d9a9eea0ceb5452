// Checks a machine's declared parts for what would make it draw wrongly: duplicate names,
// missing or looping parents, empty or broken meshes, parts standing on nothing, solids that
// cross, parts outside a frame. Never fails; every fault becomes a finding.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machines/model.h"

namespace plumo::machines {

enum class AuditCheck { duplicateName, missingParent, parentCycle, degenerateGeometry, unsupported, interpenetration, offFrame };

std::string checkName(AuditCheck c);
// "AuditCheck.parentCycle".
std::string toString(AuditCheck c);

struct AuditFinding {
  AuditCheck check = AuditCheck::duplicateName;
  std::vector<std::string> partNames;
  std::string message;

  // "name: message (a, b)".
  std::string toString() const;
};

struct MachineAudit {
  std::vector<AuditFinding> findings;

  bool passes() const { return findings.empty(); }
  std::string toString() const;
};

struct Frame {
  double left = 0, top = 0, right = 0, bottom = 0;
};

MachineAudit auditMachine(const std::vector<Part>& parts, const std::set<std::string>& allowOverlap,
                          std::optional<double> ground, std::optional<Frame> frame = std::nullopt);

// The boxes of groups of triangles taken in slabs along the mesh's longest side; none for a mesh
// without triangles or with a coordinate that is not finite.
std::vector<std::pair<V3, V3>> chunkBounds(const Mesh& mesh);

}  // namespace plumo::machines
