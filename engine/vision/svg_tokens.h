// The generator's output grammar: token ids spelling SVG path data in a 999 × 999 viewbox, the SVG
// text they make, and the strokes read back from that text (curves flattened, the unit square).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plumo::vision {

using InkStroke = std::vector<std::pair<float, float>>;

std::string tokens_to_svg(std::span<const int64_t> tokens);
std::vector<InkStroke> svg_to_strokes(const std::string& svg);

}  // namespace plumo::vision
