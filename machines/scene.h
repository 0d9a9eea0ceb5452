// Isometric drawing of a machine: each part's mesh carried through its parents into world
// space, projected by an orthographic camera, back faces removed, four bands of one fixed light,
// faces sorted back to front (long faces of overlapping parts cut into depth slabs) and emitted
// as whiteboard polygons, then the caller's overlay, then the labels.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machines/model.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::machines {

using tutor::DrawCmd;

struct Projected {
  double x = 0, y = 0, depth = 0;
};

struct IsoCamera {
  double yaw = 0.7853981633974483;
  double pitch = 0.5235987755982988;
  double scale = 1;
  double originX = 0, originY = 0;

  Projected project(const V3& p) const;
  // The direction the viewer looks from.
  V3 viewer() const;
};

struct Rgba {
  double r = 150, g = 160, b = 180, a = 1;
};

// A whole trimmed piece of a colour text as a finite number within ±1e9 (a leading "+" allowed).
std::optional<double> readColourNumber(std::string_view piece);

// "rgba(r,g,b,a)" or "#rrggbb"; anything else (and any piece not a finite number within ±1e9)
// as the fallbacks.
Rgba parseRgba(const std::string& color);
// The colour in one of four light bands by the cosine `c` to the light.
std::string shade(const std::string& color, double c);
std::string highlighted(const std::string& color);

using PartIndex = std::map<std::string, const Part*>;
PartIndex indexParts(const std::vector<Part>& parts);

Mesh composedMesh(const Part& part, const PartIndex& byName);

struct RenderOptions {
  IsoCamera camera{};
  std::optional<std::string> highlight{};
  std::vector<MachineLabel> labels{};
  std::vector<DrawCmd> overlay{};
};

std::vector<DrawCmd> renderMachine(const std::vector<Part>& parts, const RenderOptions& options = {});

std::optional<std::string> partAt(const std::vector<Part>& parts, const IsoCamera& camera, double x, double y);

struct Pan {
  double dx = 0, dy = 0;
};
IsoCamera orbitCamera(const std::vector<Part>& parts, Pan pan, double yaw, double pitch, double height, double width,
                      double zoom);

}  // namespace plumo::machines
