/*
 * Keeps ink attached to question content as its layout changes. A finished stroke enters through
 * anchor(), which ties it to a run of characters, to the top of the region above it, or to
 * nothing. The resulting annotation holds a base position, saved as JSON, and a live position,
 * which refresh() updates from the current page. displayOf() combines the two to place the ink, so
 * refresh() has to run after a layout change and before drawing. Tutor and student marks take the
 * reverse path, from a phrase in a paragraph to strokes, and erasing works on the ink as
 * displayed.
 */
#include "desk/exam/question_annot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas/strokes/stroke_erasing.h"

namespace plumo::desk {

namespace {

using app::BrushTool;
using app::CommittedStroke;
using app::Rect;
using app::SP;
using app::StrokeRef;
using ordered_json = nlohmann::ordered_json;

// Indexed by app::toolIndex, so the order must match it. The names are also the saved form: after
// a rename, old records with the former name would load as pen.
constexpr const char* kToolNames[] = {"pencil", "pen", "highlighter", "eraser", "select", "pan"};
// Page coordinates far beyond any question: a sign of a broken record, not of ink.
constexpr double kCoordLimit = 1e7;

const char* toolName(BrushTool t) { return kToolNames[app::toolIndex(t)]; }

BrushTool toolNamed(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kToolNames[i]) return app::toolFromIndex(i);
  return BrushTool::pen;
}

// The limit applies to the magnitude, so negative values pass down to -limit; a caller that needs
// a non-negative number must check that itself.
double number(const nlohmann::json& v, const char* what, double limit) {
  if (!v.is_number()) throw AnnotFormatError(std::string("annotation: ") + what + " is not a number");
  double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > limit) throw AnnotFormatError(std::string("annotation: ") + what + " out of range");
  return d;
}

// The INT_MAX limit keeps the cast in range. A fraction is cut toward zero, so 3.9 reads as 3.
int integer(const nlohmann::json& v, const char* what) {
  return static_cast<int>(number(v, what, std::numeric_limits<int>::max()));
}

double width(const Rect& r) { return r.right - r.left; }
double height(const Rect& r) { return r.bottom - r.top; }
bool sameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

std::string promptBlockId(int64_t questionId) { return "q" + std::to_string(questionId) + "/prompt"; }

// A null stroke is replaced by an empty one, so the other functions can read the stroke without a
// check. Live values start equal to the base ones, so a new annotation shows exactly where it was
// drawn until refresh() finds a different layout.
QuestionAnnot::QuestionAnnot(StrokeRef s, std::optional<std::string> block, int start, int end, std::optional<Rect> span,
                             double top)
    : stroke(s ? std::move(s) : app::makeStroke({})),
      blockId(std::move(block)),
      charStart(start),
      charEnd(end),
      baseSpan(span),
      liveSpan(span),
      baseTop(top) {
  if (!baseSpan) liveTop = baseTop;
}

ordered_json QuestionAnnot::toJson() const {
  ordered_json j;
  ordered_json pts = ordered_json::array();
  for (const SP& p : stroke->points) pts.push_back({p.x, p.y, p.w});
  j["points"] = std::move(pts);
  j["color"] = stroke->color;
  j["tool"] = toolName(stroke->tool);
  j["opacity"] = stroke->opacity;
  if (blockId) j["blockId"] = *blockId;
  j["charStart"] = charStart;
  j["charEnd"] = charEnd;
  // blockTop is written only for ink pinned to a region, because ink with a span is placed from
  // the span alone. Live positions are not saved; after loading they restart from the base values.
  if (blockId && !baseSpan) j["blockTop"] = baseTop;
  if (baseSpan) j["span"] = {baseSpan->left, baseSpan->top, baseSpan->right, baseSpan->bottom};
  return j;
}

// Missing or null fields keep their defaults, while a present value of the wrong shape throws
// AnnotFormatError. The tool is the exception: a value that isn't text is ignored and an unknown
// name becomes pen.
QuestionAnnot QuestionAnnot::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw AnnotFormatError("annotation: not an object");
  CommittedStroke s;
  if (auto it = j.find("points"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw AnnotFormatError("annotation: points is not a list");
    for (const auto& p : *it) {
      if (!p.is_array() || p.size() != 3) throw AnnotFormatError("annotation: a point is not three numbers");
      s.points.push_back({number(p[0], "x", kCoordLimit), number(p[1], "y", kCoordLimit), number(p[2], "w", kCoordLimit)});
    }
  }
  if (auto it = j.find("color"); it != j.end() && !it->is_null()) {
    double c = number(*it, "color", 4294967295.0);
    // number() limits only the magnitude, and converting a negative double to uint32_t is
    // undefined, so negatives are refused first.
    if (c < 0) throw AnnotFormatError("annotation: color out of range");
    s.color = static_cast<uint32_t>(c);
  }
  if (auto it = j.find("tool"); it != j.end() && it->is_string()) s.tool = toolNamed(it->get<std::string>());
  if (auto it = j.find("opacity"); it != j.end() && !it->is_null()) s.opacity = number(*it, "opacity", 1e6);
  std::optional<std::string> block;
  if (auto it = j.find("blockId"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw AnnotFormatError("annotation: blockId is not a text");
    block = it->get<std::string>();
  }
  int start = 0, end = 0;
  if (auto it = j.find("charStart"); it != j.end() && !it->is_null()) start = integer(*it, "charStart");
  if (auto it = j.find("charEnd"); it != j.end() && !it->is_null()) end = integer(*it, "charEnd");
  std::optional<Rect> span;
  if (auto it = j.find("span"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != 4) throw AnnotFormatError("annotation: span is not four numbers");
    span = Rect{number((*it)[0], "span", kCoordLimit), number((*it)[1], "span", kCoordLimit),
                number((*it)[2], "span", kCoordLimit), number((*it)[3], "span", kCoordLimit)};
  }
  double top = 0;
  if (auto it = j.find("blockTop"); it != j.end() && !it->is_null()) top = number(*it, "blockTop", kCoordLimit);
  return QuestionAnnot(app::makeStroke(std::move(s)), std::move(block), start, end, span, top);
}

StrokeRef shiftXY(const StrokeRef& s, double dx, double dy) {
  if (dx == 0 && dy == 0) return s;
  return app::makeStroke(s->shiftedBy(dx, dy));
}

// Moves ink from the old span rectangle to the new one, scaling both axes and the pen width by the
// ratio of the span widths. With spans 100 and 150 wide the scale is 1.5: a point 20 right of the
// old left edge lands 30 right of the new one, and a width of 2 becomes 3.
StrokeRef transformSpan(const StrokeRef& s, const Rect& from, const Rect& to) {
  if (sameRect(from, to)) return s;
  // A span narrower than 8 gives an unreliable ratio, so its ink is only shifted. The clamp stops
  // a reflowed span from shrinking ink below half or growing it beyond double.
  double scale = width(from) >= 8 ? std::clamp(width(to) / width(from), 0.5, 2.0) : 1.0;
  if (scale == 1.0) return shiftXY(s, to.left - from.left, to.top - from.top);
  std::vector<SP> moved;
  moved.reserve(s->points.size());
  for (const SP& p : s->points) moved.push_back({(p.x - from.left) * scale + to.left, (p.y - from.top) * scale + to.top, p.w * scale});
  return app::makeStroke(s->withPoints(std::move(moved)));
}

StrokeRef displayOf(const QuestionAnnot& a) {
  if (a.baseSpan && a.liveSpan) return transformSpan(a.stroke, *a.baseSpan, *a.liveSpan);
  if (a.blockId && a.liveTop) return shiftXY(a.stroke, 0, *a.liveTop - a.baseTop);
  return a.stroke;
}

// A box 100 by 20 passes because 100 is at least 4 * 20, though it is taller than 14; 70 by 20
// fails both height tests.
bool looksLikeUnderline(const Rect& b) {
  double w = width(b), h = height(b);
  return w >= 60 && (h <= 14 || w >= 4 * h);
}

bool inkAllowedAt(double x, double y, const std::vector<Rect>& zones) {
  for (const Rect& z : zones)
    if (x >= z.left && x <= z.right && y >= z.top && y <= z.bottom) return false;
  return true;
}

// Refuses a stroke when a single zone covers more than a quarter of its bounding box. For a 100 by
// 40 box, an overlap of 50 by 20 is exactly a quarter and still allowed. Zones are judged one at a
// time, so overlaps are not added up, and a box without area has no share to measure.
bool strokeAllowed(const Rect& b, const std::vector<Rect>& zones) {
  double area = width(b) * height(b);
  if (area <= 0) return true;
  for (const Rect& z : zones) {
    double w = std::min(b.right, z.right) - std::max(b.left, z.left);
    double h = std::min(b.bottom, z.bottom) - std::max(b.top, z.top);
    if (w > 0 && h > 0 && w * h > 0.25 * area) return false;
  }
  return true;
}

// Picks the region with the lowest bottom edge that ends no more than 4 below the top of r; on a
// tie the earlier one stays. The region's top is returned, not its bottom, because refresh() later
// compares tops to find how far the ink must move.
std::optional<std::pair<std::string, double>> regionAbove(const Rect& r, const std::vector<Region>& regions) {
  const Region* best = nullptr;
  for (const Region& g : regions)
    if (g.second.bottom <= r.top + 4 && (!best || g.second.bottom > best->second.bottom)) best = &g;
  if (!best) return std::nullopt;
  return std::make_pair(best->first, best->second.top);
}

std::vector<SP> underlineBand(const Rect& run) {
  double h = height(run);
  double y = run.bottom + 0.08 * h;
  double w = std::clamp(0.04 * h, 1.2, 2.0);
  std::vector<SP> out;
  for (int i = 0; i <= 14; ++i) out.push_back({run.left + i * width(run) / 14, y, w});
  return out;
}

std::optional<Rect> InkAnchoring::blockRect(const std::string& id) const {
  auto p = page_->paragraph(id);
  if (!p) return std::nullopt;
  return p->pageRect();
}

// The selection box is in the paragraph's own coordinates; scaling by k and adding the paragraph's
// offset turns it into page coordinates.
std::optional<Rect> InkAnchoring::spanRect(const std::string& id, int start, int end) const {
  auto p = page_->paragraph(id);
  if (!p) return std::nullopt;
  auto box = selectionBoxUnion(*p->paragraph, start, end);
  if (!box) return std::nullopt;
  return Rect{p->left + box->left * p->k, p->top + box->top * p->k, p->left + box->right * p->k,
              p->top + box->bottom * p->k};
}

// Finds the text a stroke refers to: first the vertically nearest paragraph, then the characters
// under the stroke's left and right ends.
std::optional<AnchoredRun> InkAnchoring::resolveSpan(const std::vector<SP>& points) const {
  if (points.empty()) return std::nullopt;
  Rect b = strokeBounds(points);
  double cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
  std::optional<std::string> best;
  std::optional<PageParagraph> bestP;
  double bestD = 0;
  for (const std::string& id : page_->blockIds()) {
    auto p = page_->paragraph(id);
    if (!p) continue;
    Rect r = p->pageRect();
    if (cx < r.left - 6 || cx > r.right + 6) continue;
    double d = cy < r.top ? r.top - cy : cy > r.bottom ? cy - r.bottom : 0;
    // The reach grows with the paragraph's height, between 18 and 60, so a paragraph 30 high
    // accepts ink up to 30 above or below it.
    if (d > std::clamp(height(r), 18.0, 60.0)) continue;
    if (!best || d < bestD) {
      best = id;
      bestP = std::move(p);
      bestD = d;
    }
  }
  if (!best) return std::nullopt;
  const PageParagraph& p = *bestP;
  // An underline often lies below the last line, so y is pulled inside the paragraph before the
  // lookup. With top 100, k 2 and height 40, a centre at 190 gives 45, clamped to 39. The inner
  // max keeps the clamp's bounds in order when the height is under 2.
  double y = std::clamp(((b.top + b.bottom) / 2 - p.top) / p.k, 1.0, std::max(1.0, p.height - 1));
  int a = p.paragraph->positionAt({(b.left - p.left) / p.k, y});
  int c = p.paragraph->positionAt({(b.right - p.left) / p.k, y});
  int start = std::min(a, c);
  // Both ends can hit the same position; the range is then widened to one character so that it
  // isn't empty.
  int end = a == c ? start + 1 : std::max(a, c);
  auto rect = spanRect(*best, start, end);
  double strokeWidth = width(b);
  // The optional is passed as it is, so spanIsPlausible must refuse an empty one: *rect is read
  // right after.
  if (!spanIsPlausible(rect, strokeWidth)) return std::nullopt;
  return AnchoredRun{*best, start, end, *rect};
}

std::vector<Region> InkAnchoring::allRegions() const {
  std::vector<Region> out;
  for (const std::string& id : page_->blockIds())
    if (auto r = blockRect(id)) out.emplace_back(id, *r);
  for (auto& g : page_->regions()) out.push_back(std::move(g));
  return out;
}

std::vector<Rect> InkAnchoring::zones() const {
  std::vector<Rect> out;
  for (auto& g : page_->regions()) out.push_back(g.second);
  return out;
}

// Tries a text run first and replaces the drawn ink with a straight band in the fixed band colour,
// keeping tool and opacity. Otherwise the ink itself is kept and pinned to the region above. With
// underlineOnly set, only strokes shaped like an underline are tried against text, and snap is not
// used.
QuestionAnnot InkAnchoring::anchor(const CommittedStroke& drawn, bool underlineOnly, const Snap& snap) const {
  bool candidate = !underlineOnly || (!drawn.points.empty() && looksLikeUnderline(strokeBounds(drawn.points)));
  if (candidate) {
    if (auto run = resolveSpan(drawn.points)) {
      CommittedStroke band;
      band.points = underlineBand(run->rect);
      band.color = kUnderlineBandColor;
      band.tool = drawn.tool;
      band.opacity = drawn.opacity;
      return QuestionAnnot(app::makeStroke(std::move(band)), run->blockId, run->start, run->end, run->rect);
    }
  }
  CommittedStroke pinned = drawn;
  pinned.id.reset();
  std::optional<std::pair<std::string, double>> above;
  // The region is chosen from the ink as drawn, before snapping can change its bounds.
  if (!drawn.points.empty()) above = regionAbove(strokeBounds(drawn.points), allRegions());
  if (!underlineOnly && snap) {
    if (auto shape = snap(drawn.points)) pinned.points = std::move(*shape);
  }
  // With no region above, the annotation has no block id, so refresh() skips it and it stays at
  // its page position.
  if (!above) return QuestionAnnot(app::makeStroke(std::move(pinned)));
  return QuestionAnnot(app::makeStroke(std::move(pinned)), above->first, 0, 0, std::nullopt, above->second);
}

// Updates live positions only; base values and strokes stay untouched, so repeated calls don't
// accumulate drift. If a block or its span can't be found, the last live position remains. Returns
// true when something moved.
bool InkAnchoring::refresh(std::vector<QuestionAnnot>& annots) const {
  bool changed = false;
  std::optional<std::vector<Region>> regions;
  for (QuestionAnnot& a : annots) {
    if (!a.blockId) continue;
    if (a.baseSpan) {
      auto r = spanRect(*a.blockId, a.charStart, a.charEnd);
      if (r && (!a.liveSpan || !sameRect(*r, *a.liveSpan))) {
        a.liveSpan = r;
        changed = true;
      }
      continue;
    }
    // Built once, on the first annotation that needs it, since it measures every block on the
    // page.
    if (!regions) regions = allRegions();
    for (const Region& g : *regions) {
      if (g.first != *a.blockId) continue;
      if (!a.liveTop || *a.liveTop != g.second.top) {
        a.liveTop = g.second.top;
        changed = true;
      }
      break;
    }
  }
  return changed;
}

// An empty phrase marks the whole paragraph; a phrase that isn't found, or an anchor not on the
// page, yields no stroke. Offsets count UTF-16 units, matching the text being searched. Highlights
// take fill, other kinds take line.
std::vector<CommittedStroke> InkAnchoring::markStrokes(
    const std::vector<std::tuple<std::string, app::TutorMarkKind, std::string>>& marks, uint32_t fill,
    uint32_t line) const {
  std::vector<CommittedStroke> out;
  for (const auto& [anchorId, kind, phrase] : marks) {
    auto p = page_->paragraph(anchorId);
    if (!p) continue;
    std::u16string text = p->paragraph->plainText();
    std::optional<TextRange> range;
    if (!phrase.empty()) {
      range = rangeOfPhrase(text, app::utf16(phrase));
    } else {
      range = TextRange{0, static_cast<int>(text.size())};
    }
    if (!range || range->end <= range->start) continue;
    auto rect = spanRect(anchorId, range->start, range->end);
    if (!rect) continue;
    for (auto& pts : app::strokesForMark(kind, *rect)) {
      CommittedStroke s;
      s.points = std::move(pts);
      bool hl = kind == app::TutorMarkKind::highlight;
      s.tool = hl ? BrushTool::highlighter : BrushTool::pen;
      s.color = hl ? fill : line;
      s.opacity = 1;
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<CommittedStroke> tutorMarkStrokes(const InkAnchoring& a, const std::vector<app::TutorMark>& marks) {
  std::vector<std::tuple<std::string, app::TutorMarkKind, std::string>> m;
  for (const auto& t : marks) m.emplace_back(t.anchor, t.mark, t.phrase);
  return a.markStrokes(m, 0x66F6C445, 0xCCE2606A);
}

std::vector<CommittedStroke> studentMarkStrokes(const InkAnchoring& a, const std::vector<app::StudentMark>& marks) {
  std::vector<std::tuple<std::string, app::TutorMarkKind, std::string>> m;
  for (const auto& t : marks) m.emplace_back(t.anchor, t.mark, t.phrase);
  return a.markStrokes(m, 0x663FC4F6, 0xE62A6BD4);
}

// Returns nullopt when the eraser touched nothing, so a caller can tell that from an empty result,
// where all ink was erased.
std::optional<std::vector<QuestionAnnot>> eraseAnnots(const std::vector<QuestionAnnot>& annots, const std::vector<SP>& eraser) {
  std::vector<QuestionAnnot> out;
  bool touched = false;
  for (const QuestionAnnot& a : annots) {
    StrokeRef shown = displayOf(a);
    app::StrokeList left = canvas::eraseFromStroke(shown, eraser);
    // A single piece equal to the displayed stroke means it was missed, so the original annotation
    // is kept with its anchor.
    if (left.size() == 1 && left.front() == shown) {
      out.push_back(a);
      continue;
    }
    touched = true;
    // Pieces are cut from the displayed ink, so they already have current page positions. They are
    // stored without a block or span; the old base values would shift them a second time.
    for (auto& piece : left) out.emplace_back(piece);
  }
  if (!touched) return std::nullopt;
  return out;
}

}  // namespace plumo::desk
