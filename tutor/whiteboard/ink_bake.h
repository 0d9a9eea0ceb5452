// Ink mode's preparation: stroke-like commands become polylines, and polylines that continue one
// another in the same colour text and width join into runs; every other command passes through
// in its place. Only the board painter uses it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::tutor {

// The polyline of one command, with the command's colour text and stroke width.
struct BakeSegment {
  std::vector<Pt2> points{};
  std::string color{};
  double sw = 0;
};

struct BakedRun {
  std::vector<Pt2> points{};  // at least two
  std::string color{};
  double sw = 0;
};

// A command the painter draws as it is; points into the list that was baked.
struct UnbakeableCmd {
  const DrawCmd* cmd = nullptr;
};

using BakeItem = std::variant<BakedRun, UnbakeableCmd>;

// Solid lines and curves, outlined rectangles and circles with a size; none for anything else,
// a non-finite number included.
std::optional<BakeSegment> inkSegment(const DrawCmd& cmd);
// In board order. The items refer into `cmds`, which must outlive them.
std::vector<BakeItem> bakeDrawCommands(const std::vector<DrawCmd>& cmds);

}  // namespace plumo::tutor
