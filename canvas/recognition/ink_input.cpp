/*
 * Converts page strokes into the point stream the readers take, for a whole segment or for chosen
 * strokes, and divides strokes into words so that each can be converted by itself. Indices that
 * are out of range or name a stroke without points are skipped.
 */
#include "canvas/recognition/ink_input.h"

#include <algorithm>
#include <cmath>

#include "canvas/recognition/segmentation.h"

namespace plumo::canvas {

std::vector<bridge::InkPoint> InkInput::points() const {
  std::vector<bridge::InkPoint> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back({static_cast<float>(s.x), static_cast<float>(s.y), s.t});
  return out;
}

namespace {

// Whether index i names a stroke with at least one point: the only strokes a reader is given.
bool inked(const app::StrokeList& strokes, int i) {
  return i >= 0 && i < static_cast<int>(strokes.size()) && !strokes[i]->points.empty();
}

}  // namespace

InkInput inkInputForIndices(const std::vector<int>& indices, const app::StrokeList& strokes) {
  InkInput in;
  // Distance runs on from stroke to stroke, without the jump between them: strokes of length 5 and
  // 3 cover 0 to 5 and 5 to 8.
  double t = 0;
  for (int i : indices) {
    if (!inked(strokes, i)) continue;
    const auto& pts = strokes[i]->points;
    for (size_t k = 0; k < pts.size(); ++k) {
      if (k > 0) t += std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
      in.samples.push_back({pts[k].x, -pts[k].y, t});
    }
    // Recorded only for strokes that gave samples, so the lengths add up to the sample count.
    in.strokeLengths.push_back(static_cast<uint32_t>(pts.size()));
  }
  return in;
}

InkInput inkInputFor(const InkSegment& segment, const app::StrokeList& strokes) {
  return inkInputForIndices(segment.strokeIndices, strokes);
}

bool hasInk(const InkSegment& segment, const app::StrokeList& strokes) {
  return std::any_of(segment.strokeIndices.begin(), segment.strokeIndices.end(),
                     [&](int i) { return inked(strokes, i); });
}

std::vector<std::vector<int>> wordStrokes(const std::vector<int>& indices, const app::StrokeList& strokes) {
  std::vector<InkBox> boxes;
  // Says which page stroke each box came from, since wordGroups answers with positions in boxes.
  std::vector<int> at;
  for (int i : indices) {
    if (i < 0 || i >= static_cast<int>(strokes.size())) continue;
    if (auto b = strokeBox(*strokes[i])) {
      boxes.push_back(*b);
      at.push_back(i);
    }
  }
  std::vector<std::vector<int>> words;
  for (const auto& group : wordGroups(boxes)) {
    std::vector<int>& word = words.emplace_back();
    for (int g : group) word.push_back(at[g]);
    // wordGroups orders strokes by left edge; sorting the page positions restores their order in
    // the stroke list.
    std::sort(word.begin(), word.end());
  }
  return words;
}

}  // namespace plumo::canvas
