/*
 * Turns positions in the element tree into page units and back. NodeLayoutSource finds a block by
 * its key and gives its place in the viewport; LessonGeometry adds the scroll offset to get
 * content pixels, then multiplies by k. At a width of 384 k is 2, so a viewport y of 100 with a
 * scroll of 50 is page y 300. The source keeps the width and scroll it was built with, so it
 * should be made anew after either changes.
 */
#include "desk/lesson/lesson_geometry.h"

#include <algorithm>
#include <map>

#include "ui/element.h"

namespace plumo::desk {
namespace {

// "block-12-a-b" gives 12: only the first two hyphens matter, so an id may hold more. A key
// without a readable number, or with one too large for an int, gives 0 instead of throwing.
int keyOrder(const std::string& key) {
  // "block-<n>-<id>"
  size_t a = key.find('-'), b = key.find('-', a == std::string::npos ? 0 : a + 1);
  if (a == std::string::npos || b == std::string::npos) return 0;
  try {
    return std::stoi(key.substr(a + 1, b - a - 1));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

ui::Point LessonGeometry::toPage(ui::Point local) const { return {local.x * k(), (local.y + s_->scrollOffset()) * k()}; }

// Includes the scroll offset but not the scale, so it can be used directly as a scroll target;
// multiply by k for page units.
std::optional<double> LessonGeometry::blockContentTop(const std::string& id) const {
  auto r = s_->blockInRoot(id);
  if (!r) return std::nullopt;
  return r->y + s_->scrollOffset();
}

std::optional<app::Rect> LessonGeometry::blockPageRect(const std::string& id) const {
  auto r = s_->blockInRoot(id);
  if (!r) return std::nullopt;
  double s = s_->scrollOffset(), kk = k();
  return app::Rect{r->x * kk, (r->y + s) * kk, (r->x + r->width) * kk, (r->y + s + r->height) * kk};
}

// Returns the first block, in block order, whose height covers y. Both edges count, so a y on a
// shared edge goes to the earlier block, and a y in a gap gives nothing. Blocks without a size are
// passed over.
std::optional<std::string> LessonGeometry::blockAtPageY(double y) const {
  double kk = k();
  for (const auto& id : s_->blockIds()) {
    auto r = s_->blockInRoot(id);
    if (!r || r->width <= 0 || r->height <= 0) continue;
    double t = (r->y + s_->scrollOffset()) * kk, h = r->height * kk;
    if (t <= y && y <= t + h) return id;
  }
  return std::nullopt;
}

app::Rect LessonGeometry::toPageRect(const app::Rect& b, ui::Point o) const {
  double s = s_->scrollOffset(), kk = k();
  return {(b.left + o.x) * kk, (b.top + o.y + s) * kk, (b.right + o.x) * kk, (b.bottom + o.y + s) * kk};
}

// One box around the whole range; a range that wraps gets a box covering all its lines. Use
// spanLineRects for a box per line.
std::optional<app::Rect> LessonGeometry::spanRect(const std::string& id, int start, int end) const {
  auto p = s_->paragraphOf(id);
  if (!p || !p->paragraph) return std::nullopt;
  auto box = selectionBoxUnion(*p->paragraph, start, end);
  if (!box) return std::nullopt;
  return toPageRect(*box, p->origin);
}

std::vector<app::Rect> LessonGeometry::spanLineRects(const std::string& id, int start, int end) const {
  std::vector<app::Rect> out;
  auto p = s_->paragraphOf(id);
  if (!p || !p->paragraph) return out;
  for (const auto& b : selectionLineBoxes(*p->paragraph, start, end)) out.push_back(toPageRect(b, p->origin));
  return out;
}

// Undoes toPageRect, so the scale comes off before the origin and scroll, which are in pixels. At
// width 384, page y 300 with origin 40 and scroll 50 gives 150 - 40 - 50 = 60.
ui::Point LessonGeometry::pageToParagraph(ui::Point page, const ParagraphAt& p) const {
  double w = s_->width();
  return {page.x * w / kPageUnits - p.origin.x, page.y * w / kPageUnits - p.origin.y - s_->scrollOffset()};
}

std::vector<std::string> NodeLayoutSource::blockIds() const {
  std::vector<std::pair<int, std::string>> order;
  if (keys_)
    for (const auto& [id, key] : *keys_) order.emplace_back(keyOrder(key), id);
  // The map is ordered by id, so the numbers in the keys have to restore block order; blocks with
  // equal numbers stay in id order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  for (auto& [n, id] : order) ids.push_back(std::move(id));
  return ids;
}

const ui::Node* NodeLayoutSource::nodeOf(const std::string& id) const {
  if (!keys_ || !root_) return nullptr;
  auto it = keys_->find(id);
  return it == keys_->end() ? nullptr : ui::findByKey(root_, it->second);
}

std::optional<ui::Rect> NodeLayoutSource::blockInRoot(const std::string& id) const {
  const ui::Node* n = nodeOf(id);
  if (!n) return std::nullopt;
  // Subtracting the root's own position makes the result relative to the page. root_ is not null
  // here, because nodeOf returns null without it.
  ui::Point o = n->toRoot({0, 0}) - root_->toRoot({0, 0});
  return ui::Rect{o.x, o.y, n->size.width, n->size.height};
}

std::optional<ParagraphAt> NodeLayoutSource::paragraphOf(const std::string& id) const {
  auto found = firstParagraphIn(nodeOf(id));
  if (!found) return std::nullopt;
  // Measured from the node that holds the paragraph, not from the block, whose corner may lie
  // elsewhere because of padding.
  ui::Point o = found->node->toRoot({0, 0}) - root_->toRoot({0, 0});
  return ParagraphAt{std::shared_ptr<const LaidOutParagraph>(std::move(found->paragraph)), o};
}

}  // namespace plumo::desk
