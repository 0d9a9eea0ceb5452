/*
 * Measures strokes as boxes and groups them by distance at three levels. clusterStrokes links
 * nearby strokes into clusters, splitByRuleBand cuts a tall cluster along the ruled lines its
 * strokes rest on, and wordGroups cuts a line of boxes into words. Clusters and bands carry
 * positions in the page's stroke list, so the same unchanged list must be passed to each step;
 * word groups carry positions in the box list they were given. No state is kept between calls.
 */
#include "canvas/recognition/ink_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

namespace plumo::canvas {
namespace {

constexpr double kLinkGapX = 40.0;
constexpr double kLinkGapY = 8.0;
constexpr double kSplitHeight = 1.8 * kRulePitch;  // 46.8
constexpr double kCoreHeight = 1.5 * kRulePitch;   // 39
constexpr double kMarkHeight = 0.4 * kRulePitch;   // 10.4
constexpr double kMarkWidth = 0.6 * kRulePitch;    // 15.6
constexpr double kWordGap = 12.0;

// Strokes taller than 39 are left out, so one long stem or tail does not make two neighbouring
// bands seem to overlap. If every stroke is that tall the result is empty, and the caller falls
// back to the box of the whole band.
std::optional<InkBox> coreBox(const std::vector<int>& indices, const app::StrokeList& strokes) {
  std::vector<InkBox> boxes;
  for (int i : indices)
    if (auto b = strokeBox(*strokes[i]); b && b->h <= kCoreHeight) boxes.push_back(*b);
  return unionBox(boxes);
}

// Small bands (a dot, an accent) join the vertically nearest band, last group first.
void absorbMarkBands(std::vector<std::vector<int>>& groups, std::vector<InkBox>& boxes) {
  if (groups.size() < 2) return;
  // Walking from the last group down keeps the index valid: erasing group i moves only the groups
  // after it, which have had their turn. The size test keeps one group to join.
  for (int i = static_cast<int>(groups.size()) - 1; i >= 0 && groups.size() > 1; --i) {
    const InkBox& box = boxes[i];
    // A mark has to be small both ways, so a long flat dash is left as a band of its own.
    if (box.h >= kMarkHeight || box.w > kMarkWidth) continue;
    int nearest = -1;
    double best = 0;
    for (int j = 0; j < static_cast<int>(groups.size()); ++j) {
      if (j == i) continue;
      const double d = std::abs(std::max(box.y - boxes[j].bottom(), boxes[j].y - box.bottom()));
      if (nearest < 0 || d < best) {
        nearest = j;
        best = d;
      }
    }
    groups[nearest].insert(groups[nearest].end(), groups[i].begin(), groups[i].end());
    boxes[nearest] = boxes[nearest].expand(box);
    groups.erase(groups.begin() + i);
    boxes.erase(boxes.begin() + i);
  }
}

InkCluster clusterOf(InkBox box, std::vector<int> indices, const app::StrokeList& strokes) {
  InkCluster c{box, std::move(indices), {}};
  c.strokeIds = idsOf(c.strokeIndices, strokes);
  return c;
}

}  // namespace

InkBox InkBox::expand(const InkBox& o) const {
  const double l = std::min(x, o.x), t = std::min(y, o.y);
  return {l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
}

InkBox expand(const InkBox& a, const InkBox& b) { return a.expand(b); }

std::string InkBox::toString() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "InkBox(%.1f, %.1f, %.1fx%.1f)", x, y, w, h);
  return buf;
}

// Each point reaches its full w to every side: a single point at (10, 20) with w 2 gives a box at
// (8, 18) of 4 by 4. A dot therefore has an area and can be clustered like any other stroke.
std::optional<InkBox> strokeBox(const app::CommittedStroke& stroke) {
  if (stroke.points.empty()) return std::nullopt;
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (const app::SP& p : stroke.points) {
    // A non-finite point would poison the box and every integer conversion after it.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.w)) return std::nullopt;
    l = std::min(l, p.x - p.w);
    t = std::min(t, p.y - p.w);
    r = std::max(r, p.x + p.w);
    b = std::max(b, p.y + p.w);
  }
  return InkBox{l, t, r - l, b - t};
}

double strokeLength(const app::CommittedStroke& stroke) {
  double len = 0;
  for (size_t i = 1; i < stroke.points.size(); ++i)
    len += std::hypot(stroke.points[i].x - stroke.points[i - 1].x, stroke.points[i].y - stroke.points[i - 1].y);
  return len;
}

std::optional<InkBox> unionBox(const std::vector<InkBox>& boxes) {
  if (boxes.empty()) return std::nullopt;
  InkBox u = boxes.front();
  for (size_t i = 1; i < boxes.size(); ++i) u = u.expand(boxes[i]);
  return u;
}

// Strokes without an id are skipped, so the result can be shorter than the indices and must not be
// matched to them by position.
std::vector<int> idsOf(const std::vector<int>& indices, const app::StrokeList& strokes) {
  std::vector<int> ids;
  for (int i : indices)
    if (strokes[i]->id) ids.push_back(*strokes[i]->id);
  return ids;
}

std::vector<InkCluster> clusterStrokes(const app::StrokeList& strokes) {
  // These two lists run in parallel and hold only the strokes that take part. The linking below
  // works on positions in them, and index turns a position back into the page's own.
  std::vector<int> index;
  std::vector<InkBox> box;
  for (int i = 0; i < static_cast<int>(strokes.size()); ++i) {
    if (strokes[i]->tool == app::BrushTool::eraser) continue;
    if (auto b = strokeBox(*strokes[i])) {
      index.push_back(i);
      box.push_back(*b);
    }
  }
  const size_t n = index.size();
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  // Finds the representative of a group, halving the path on the way so that long chains of links
  // stay cheap to follow.
  auto find = [&](size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  // Pairs closer than 8 vertically, found by a sweep down the page instead of every pair: the
  // partition is the same whatever order the links are made in.
  std::vector<size_t> byTop(n);
  for (size_t i = 0; i < n; ++i) byTop[i] = i;
  std::stable_sort(byTop.begin(), byTop.end(), [&](size_t a, size_t b) { return box[a].y < box[b].y; });
  for (size_t p = 0; p < n; ++p) {
    const InkBox& a = box[byTop[p]];
    // Boxes come by rising top, so once one starts 8 or more below a's bottom all later ones do
    // too, and the sweep for a can stop.
    for (size_t q = p + 1; q < n && box[byTop[q]].y - a.bottom() < kLinkGapY; ++q) {
      const InkBox& b = box[byTop[q]];
      // The gap is negative where boxes overlap sideways. Right edge 100 and left edge 139 give 39
      // and link; 140 gives 40 and does not. Links chain, so a cluster can be far wider than one
      // gap.
      if (std::max(a.x - b.right(), b.x - a.right()) >= kLinkGapX) continue;
      if (std::max(a.y - b.bottom(), b.y - a.bottom()) >= kLinkGapY) continue;
      const size_t ri = find(std::min(byTop[p], byTop[q])), rj = find(std::max(byTop[p], byTop[q]));
      parent[ri] = rj;
    }
  }
  // The map is sorted by root, and which stroke ends up as root depends on the linking. This list
  // keeps clusters in the order of their first stroke, which then settles ties in the stable sort
  // below.
  std::vector<size_t> order;  // roots by first member
  std::map<size_t, std::vector<size_t>> members;
  for (size_t i = 0; i < n; ++i) {
    const size_t r = find(i);
    if (!members.contains(r)) order.push_back(r);
    members[r].push_back(i);
  }
  std::vector<InkCluster> clusters;
  for (size_t r : order) {
    std::vector<int> indices;
    InkBox u = box[members[r].front()];
    for (size_t m : members[r]) {
      indices.push_back(index[m]);
      u = u.expand(box[m]);
    }
    clusters.push_back(clusterOf(u, std::move(indices), strokes));
  }
  std::stable_sort(clusters.begin(), clusters.end(), [](const InkCluster& a, const InkCluster& b) {
    return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
  });
  return clusters;
}

std::vector<InkCluster> splitByRuleBand(const InkCluster& cluster, const app::StrokeList& strokes) {
  if (cluster.box.h <= kSplitHeight) return {cluster};
  std::vector<std::pair<double, int>> bottoms;
  for (int i : cluster.strokeIndices)
    if (auto b = strokeBox(*strokes[i])) bottoms.push_back({b->bottom(), i});
  if (bottoms.size() < 2) return {cluster};
  // Finds where the writing sits relative to the rules by averaging the stroke bottoms as angles
  // on a circle of one pitch. A plain average fails at the wrap: bottoms 25 and 27 have remainders
  // 25 and 1, whose mean is 13, while the circle gives 0.
  double s = 0, c = 0;
  for (const auto& [b, i] : bottoms) {
    const double theta =
        std::fmod(std::fmod(b, kRulePitch) + kRulePitch, kRulePitch) * 2 * std::numbers::pi / kRulePitch;
    s += std::sin(theta);
    c += std::cos(theta);
  }
  // The offset lies within half a pitch of zero. For bottoms 25, 27 and 52 it is 0, and the
  // rounding below puts them in bands 1, 1 and 2. The map then yields the bands from top to
  // bottom.
  const double offset = std::atan2(s, c) / (2 * std::numbers::pi) * kRulePitch;
  std::map<long, std::vector<int>> bands;
  for (const auto& [b, i] : bottoms) bands[std::lround((b - offset) / kRulePitch)].push_back(i);
  if (bands.size() < 2) return {cluster};

  std::vector<std::vector<int>> groups;
  std::vector<InkBox> boxes;
  for (const auto& [band, indices] : bands) {
    std::vector<InkBox> own;
    // The box can be taken unchecked because only strokes that had one were put into bands.
    for (int i : indices) own.push_back(*strokeBox(*strokes[i]));
    const InkBox bandBox = *unionBox(own);
    if (groups.empty()) {
      groups.push_back(indices);
      boxes.push_back(bandBox);
      continue;
    }
    const InkBox prev = coreBox(groups.back(), strokes).value_or(boxes.back());
    const InkBox core = coreBox(indices, strokes).value_or(bandBox);
    // Overlap is negative when the bands are apart. A core from 0 to 30 and one from 14 to 40
    // share 16, more than half the smaller height (13), and become one group; starting at 20 with
    // the same height they share 10 and stay apart, unless the strokes hang.
    const double overlap = std::min(prev.bottom(), core.bottom()) - std::max(prev.y, core.y);
    const double limit = std::min(prev.h, core.h) / 2;
    // Strokes that all start within the band above hang from it: the tails of a g, p or y.
    const InkBox above = boxes.back();
    const bool hanging = std::all_of(own.begin(), own.end(), [&](const InkBox& b) { return b.y < above.bottom(); });
    if (overlap > limit || hanging) {
      groups.back().insert(groups.back().end(), indices.begin(), indices.end());
      boxes.back() = boxes.back().expand(bandBox);
    } else {
      groups.push_back(indices);
      boxes.push_back(bandBox);
    }
  }
  absorbMarkBands(groups, boxes);
  // When everything has merged again, the cluster goes back unchanged, with its strokes in their
  // first order.
  if (groups.size() <= 1) return {cluster};
  std::vector<InkCluster> out;
  for (size_t g = 0; g < groups.size(); ++g) out.push_back(clusterOf(boxes[g], groups[g], strokes));
  return out;
}

namespace {

// The gap past which strokes start a new word. Past 12 units (or half the line's height) always;
// below that, where the line's gaps jump from letter spacing to clearly wider ones: fonts and
// hands space words from a third of a letter to a letter apart, so one fixed width either splits
// words or joins them.
double wordGapOf(const std::vector<double>& gaps, double lineHeight) {
  std::vector<double> s = gaps;
  std::sort(s.begin(), s.end());
  // Most gaps of a line are between letters: a word gap is also well past the middle one.
  const double typical = s.empty() ? 0.0 : std::max(s[s.size() / 2], 0.05 * lineHeight);
  // Gaps above this value split whatever the rest of the line looks like, so the search below
  // stops on reaching them and can only lower the threshold.
  const double always = std::max(kWordGap, 0.5 * lineHeight);  // large writing spaces its letters wider
  double best = 0, threshold = always;
  for (size_t i = 0; i + 1 < s.size() && s[i + 1] <= always; ++i) {
    const double below = std::max(s[i], 0.0), above = s[i + 1];
    const double jump = above - below;
    // With line height 20 and gaps 1, 1, 1, 1, 6 the step from 1 to 6 passes all four tests: 6 is
    // at least 3, 1.5 and 3, and the jump of 5 is at least 1.6. The threshold becomes 3.5, so the
    // 6 starts a word. Of several such steps the widest wins.
    if (above < 0.15 * lineHeight || above < 1.5 * std::max(below, 0.05 * lineHeight) || above < 3 * typical ||
        jump < 0.08 * lineHeight)
      continue;
    if (jump > best) {
      best = jump;
      threshold = (below + above) / 2;
    }
  }
  return threshold;
}

}  // namespace

std::vector<std::vector<int>> wordGroups(const std::vector<InkBox>& boxes) {
  std::vector<std::vector<int>> groups;
  if (boxes.empty()) return groups;
  std::vector<int> order(boxes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return boxes[a].x < boxes[b].x; });
  std::vector<double> gaps;
  // Gaps are measured from the furthest right edge so far, not from the previous box. Otherwise a
  // short stroke beneath a long bar would leave a false gap before the next one. gaps[k - 1] is
  // the gap in front of order[k].
  double reach = boxes[order[0]].right();
  for (size_t k = 1; k < order.size(); ++k) {
    gaps.push_back(boxes[order[k]].x - reach);
    reach = std::max(reach, boxes[order[k]].right());
  }
  const double height = unionBox(boxes)->h;
  const double gap = wordGapOf(gaps, height);
  std::vector<InkBox> spans;
  groups.push_back({order[0]});
  spans.push_back(boxes[order[0]]);
  for (size_t k = 1; k < order.size(); ++k) {
    if (gaps[k - 1] > gap) {
      groups.emplace_back();
      spans.push_back(boxes[order[k]]);
    }
    groups.back().push_back(order[k]);
    spans.back() = spans.back().expand(boxes[order[k]]);
  }
  // A dot or an accent set apart (an "i" dotted to the right) is no word of its own: it joins
  // the nearer neighbour.
  for (size_t g = 0; g < groups.size() && groups.size() > 1;) {
    if (spans[g].w >= 0.3 * height || spans[g].h >= 0.3 * height) {
      ++g;
      continue;
    }
    // A missing neighbour counts as infinitely far. The loop runs only with two or more groups, so
    // one side is real; equal distances go left.
    const double left = g > 0 ? spans[g].x - spans[g - 1].right() : INFINITY;
    const double right = g + 1 < groups.size() ? spans[g + 1].x - spans[g].right() : INFINITY;
    const size_t into = left <= right ? g - 1 : g + 1;
    groups[into].insert(groups[into].end(), groups[g].begin(), groups[g].end());
    spans[into] = spans[into].expand(spans[g]);
    // g stays put after the erase, because the next group, or the right neighbour that has just
    // grown, now stands at this position and still has to be tested.
    groups.erase(groups.begin() + static_cast<long>(g));
    spans.erase(spans.begin() + static_cast<long>(g));
  }
  return groups;
}

}  // namespace plumo::canvas
