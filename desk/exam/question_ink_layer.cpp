/*
 * Turns pointer input over a question into ink in page units and paints it with the committed
 * annotations and marks. Samples collect in `raw_`, are processed into `live_`, and on release
 * `finish` either anchors the stroke to the text or applies it as an eraser. The result goes to
 * the owner through a callback and comes back as new props, which is how it enters `annots_`.
 * Painting measures the text through `NodeInkPage` and realigns the annotations before drawing
 * them. Two images, one for committed and one for live ink, keep a pen sample from redrawing
 * everything.
 */
#include "desk/exam/question_ink_layer.h"

#include <algorithm>

#include "app/log/log.h"
#include "canvas/gestures/canvas_gestures.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/painting/ink_patch.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/live_ink.h"
#include "canvas/painting/page_painter.h"
#include "canvas/shapes/shape_snap.h"
#include "tutor/marks/phrase_range.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::desk {

namespace {

using ui::El;

class InkLayerElement : public ui::StatefulElement {
 public:
  explicit InkLayerElement(QuestionInkLayerProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  QuestionInkLayerProps p_;
};

class InkLayerState : public ui::State {
 public:
  const QuestionInkLayerProps& p() const { return element<InkLayerElement>().p_; }

  void initState() override {
    annots_ = p().annotations;
    // The version is the first number in `layoutKey`, so raising it makes the committed ink image
    // out of date even when nothing on the page has moved.
    ++version_;
    if (p().link) p().link->pageRectOf = [this](const std::string& id) { return pageRectOf(id); };
  }
  void didUpdate(const ui::Element&) override {
    // The owner hands a new list on every change; live places are measured again at paint.
    annots_ = p().annotations;
    ++version_;
    // Set again on every update because the new props may carry a different link object.
    if (p().link) p().link->pageRectOf = [this](const std::string& id) { return pageRectOf(id); };
  }
  void dispose() override {
    // The stored function captures `this`, so it must not outlive the state. After this the link
    // holds an empty function, which a host has to test for before calling.
    if (p().link) p().link->pageRectOf = nullptr;
  }

  El build(ui::BuildContext&) override {
    // The painter can be held longer than the state, hence the liveness test before it uses
    // `this`.
    El paint = ui::customPaint({.painter = [this, alive = liveness()](cairo_t* cr, ui::Size size) {
      if (!alive.expired()) paintInk(cr, size);
    }});
    // The key is attached to the painted node itself, so its size and origin are those of the ink
    // surface; all the geometry below is measured from it.
    El body = ui::withNodeKey(self_, paint);
    // A disabled layer still paints its ink but installs no pointer handlers.
    if (!p().enabled) return ui::ignorePointer(body);
    return ui::mouseRegion({.cursor = "crosshair",
                            .child = ui::pointerListener({.behavior = ui::HitBehavior::opaque,
                                                          .onDown = [this](const ui::PointerEvent& e) { down(e); },
                                                          .onMove = [this](const ui::PointerEvent& e) { move(e); },
                                                          .onUp = [this](const ui::PointerEvent& e) { up(e); },
                                                          .onCancel = [this](const ui::PointerEvent& e) { cancel(e); },
                                                          .child = body})});
  }

  // ---- geometry ----
  // The layer's width from its last layout (1 before it).
  double width() const {
    // `width_` is the fallback while the node is missing or has no width; its initial 1 keeps the
    // divisions in `toPage` and `NodeInkPage` defined.
    if (self_.attached() && self_.node()->size.width > 0) return self_.node()->size.width;
    return width_;
  }
  NodeInkPage page() const {
    return NodeInkPage(self_.attached() ? self_.node() : nullptr, width(), p().blockKeys, &p().regionKeys);
  }
  std::optional<app::Rect> pageRectOf(const std::string& id) const {
    if (!self_.attached()) return std::nullopt;
    NodeInkPage pg = page();
    return InkAnchoring(pg).blockRect(id);
  }
  // Both axes use the width's factor, so shapes keep their proportions. On a layer 384 wide, local
  // (100, 50) becomes page (200, 100).
  ui::Point toPage(ui::Point local) const {
    double w = width();
    return {local.x * kInkPageWidth / w, local.y * kInkPageWidth / w};
  }

  // The scale is the inverse of `toPage`: a layer 384 wide draws page units at 0.5. The painter
  // gets a pointer to `live_`, not a copy.
  canvas::PagePainter look(double width) const {
    return {.strokes = nullptr, .live = live_.empty() ? nullptr : &live_, .inkProgram = p().shader.get(),
            .scale = width / kInkPageWidth, .brush = p().brush, .paper = false};
  }

  void paintInk(cairo_t* cr, ui::Size size) {
    if (size.width <= 0) return;
    width_ = size.width;
    canvas::PagePainter pp = look(width_);
    // The list is built in drawing order: tutor marks, then student marks, then the student's own
    // annotations. It also updates `annots_` as a side effect, so live places are only as recent
    // as the last time this ran.
    auto committed = [this] {
      NodeInkPage pg = page();
      InkAnchoring anchoring(pg);
      // Anchors follow the text: scrolling and reflow move what lies beneath.
      anchoring.refresh(annots_);
      app::StrokeList strokes;
      for (auto& s : tutorMarkStrokes(anchoring, p().tutorMarks)) strokes.push_back(app::makeStroke(std::move(s)));
      for (auto& s : studentMarkStrokes(anchoring, p().studentMarks)) strokes.push_back(app::makeStroke(std::move(s)));
      for (const auto& a : annots_) strokes.push_back(displayOf(a));
      return strokes;
    };
    if (!live_.empty() && p().brush.tool == app::BrushTool::eraser) {
      // The eraser's preview clears committed ink beneath it: both in one paint.
      patch_.clear();
      // The list must stay in scope until `paint` returns, since the painter takes its address.
      // Clearing the patch first means that the next pen paint cannot reuse an image from before
      // the erasing.
      app::StrokeList strokes = committed();
      pp.strokes = &strokes;
      pp.paint(cr, size.width, size.height);
      return;
    }
    // A pen sample draws the committed ink from its image; only a change of the ink or of where the
    // text lies draws it again. The live stroke has an image of its own, which the sample extends.
    patch_.paint(cr, size.width, size.height, layoutKey(size), committed, pp);
    liveInk_.paint(cr, size.width, size.height, live_, pp);
  }

  // What the committed ink's place depends on: the lists, the size, and where the layer and each
  // block of text lie in the window.
  std::vector<double> layoutKey(ui::Size size) const {
    // Scrolling changes the block rectangles and so the key, which is what leads to a new
    // `refresh`. A block without a rectangle adds no numbers, so its appearing or vanishing
    // changes the key's length.
    std::vector<double> key{static_cast<double>(version_), size.width, size.height};
    if (!self_.attached()) return key;
    ui::Point o = self_.node()->toRoot({0, 0});
    key.insert(key.end(), {o.x, o.y});
    if (p().blockKeys)
      for (const auto& [id, blockKey] : *p().blockKeys)
        if (auto r = blockKey.rectInRoot()) key.insert(key.end(), {r->x, r->y, r->width, r->height});
    return key;
  }

  // ---- input ----
  void down(const ui::PointerEvent& e) {
    // A new contact can end the stroke in progress, for instance when it turns the gesture into a
    // pan; what was drawn so far is then dropped, not committed.
    if (touches_.down(e.pointer, e.local, e.kind != ui::PointerKind::touch)) abandon();
    if (touches_.gesture() == canvas::InkGesture::panning) return;
    raw_.clear();
    live_.clear();
    ui::Point pt = toPage(e.local);
    NodeInkPage pg = page();
    // Only the starting point is tested here. A stroke that starts outside the zones and runs into
    // one is judged by its bounds in `finish`.
    refused_ = !inkAllowedAt(pt.x, pt.y, InkAnchoring(pg).zones());
    if (refused_) return;
    // Must be set before the first `addRaw`, which stores each sample's time relative to it.
    startMs_ = root().scheduler().epochMillis();
    addRaw(pt);
  }
  void move(const ui::PointerEvent& e) {
    auto pan = touches_.move(e.pointer, e.local);
    if (pan) {
      scrollBy(pan->y);
      return;
    }
    // An empty `raw_` means that no accepted stroke is under way, so hovering and moves after an
    // abandoned stroke add nothing.
    if (touches_.gesture() != canvas::InkGesture::panning && !refused_ && !raw_.empty()) addRaw(toPage(e.local));
  }
  void up(const ui::PointerEvent& e) {
    if (!touches_.up(e.pointer)) {
      if (touches_.gesture() != canvas::InkGesture::panning) abandon();
      return;
    }
    if (refused_) {
      refused_ = false;
      raw_.clear();
      live_.clear();
      return;
    }
    // Samples may have produced no processed points, and then there is nothing to commit.
    if (live_.empty()) {
      raw_.clear();
      return;
    }
    finish();
  }
  void cancel(const ui::PointerEvent& e) {
    touches_.cancel(e.pointer);
    abandon();
  }
  // Also ends a refusal. Moves that still arrive for the same contact are ignored because `raw_`
  // is now empty.
  void abandon() {
    raw_.clear();
    refused_ = false;
    if (!live_.empty()) setState([this] { live_.clear(); });
  }
  void scrollBy(double dy) {
    auto& c = p().scrollController;
    if (!c) return;
    // The content follows the fingers: moving down by 20 takes an offset of 100 to 80. At offset
    // 10 the same move stops at 0, the clamp's lower end.
    double to = std::clamp(c->offset() - dy, 0.0, c->maxOffset());
    if (to != c->offset()) c->jumpTo(to);
  }
  void addRaw(ui::Point pt) {
    raw_.push_back({pt.x, pt.y, root().scheduler().epochMillis() - startMs_});
    try {
      // The whole stroke is processed again from its raw samples each time. If that throws, the
      // assignment does not happen and `live_` keeps the previous result.
      live_ = canvas::processStrokeThroughEngine(raw_, p().brush.maxR(), p().brush.minR());
    } catch (const std::exception& err) {
      app::printLine(std::string("[Exam] stroke processing failed: ") + err.what());
    }
    repaintLive();
  }
  // A pen sample changes only the live stroke: the frame redraws what it changed and nothing is
  // rebuilt (the painter reads the stroke when it paints). The eraser's preview changes the
  // committed ink too, so it takes a whole frame.
  void repaintLive() {
    const ui::Node* node = self_.attached() ? self_.node() : nullptr;
    if (!node || p().brush.tool == app::BrushTool::eraser) {
      setState();
      return;
    }
    // Only the rectangle that the live stroke changed is repainted; an empty one, with left not
    // below right, asks for no paint.
    canvas::InkRect r = liveInk_.damage(node->size.width, node->size.height, live_, look(node->size.width));
    if (r.left < r.right) root().requestPaint(*node, {r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  void finish() {
    // The points are taken out and both buffers emptied before any callback runs, so the live
    // stroke is already gone when the owner reacts. The explicit `clear` is needed because a
    // moved-from vector has no promised content.
    std::vector<app::SP> pts = std::move(live_);
    live_.clear();
    raw_.clear();
    NodeInkPage pg = page();
    InkAnchoring anchoring(pg);
    if (strokeAllowed(strokeBounds(pts), anchoring.zones())) {
      // An eraser stroke takes annotations apart only when the owner gave `onErase`; without it
      // the stroke is anchored and reported like any other.
      if (!p().onErase || p().brush.tool != app::BrushTool::eraser) {
        app::CommittedStroke s;
        s.points = std::move(pts);
        s.color = p().brush.color;
        s.tool = p().brush.tool;
        s.opacity = p().brush.preset().opacity;
        QuestionAnnot a = anchoring.anchor(s, p().underlineOnly,
                                           [](const std::vector<app::SP>& v) { return canvas::snapShape(v); });
        if (p().onAnnot) p().onAnnot(std::move(a));
      } else if (auto erased = eraseAnnots(annots_, pts)) {
        p().onErase(std::move(*erased));
      }
    }
    // Runs for refused strokes too, so that their live ink disappears from the screen.
    setState();
  }

  ui::NodeKey self_;
  std::vector<QuestionAnnot> annots_;
  uint64_t version_ = 0;  // of the props' lists
  canvas::InkPatch patch_;
  canvas::LiveInk liveInk_;
  std::vector<app::SP> live_;
  // Samples in page units, with times in milliseconds since the stroke began.
  std::vector<canvas::RawSample> raw_;
  double startMs_ = 0;
  double width_ = 1;
  bool refused_ = false;
  canvas::InkTouches touches_;
};

std::unique_ptr<ui::State> InkLayerElement::createState() const { return std::make_unique<InkLayerState>(); }

}  // namespace

ui::El questionInkLayer(QuestionInkLayerProps p) { return std::make_shared<InkLayerElement>(std::move(p)); }

std::vector<std::string> NodeInkPage::blockIds() const {
  std::vector<std::string> ids;
  if (blocks_)
    for (const auto& [id, key] : *blocks_) ids.push_back(id);
  return ids;
}

// The origin is the difference of two window positions, so it follows scrolling of the text under
// the layer. Gives nothing when the block is unknown or has no text laid out.
std::optional<PageParagraph> NodeInkPage::paragraph(const std::string& blockId) const {
  if (!layer_ || !blocks_) return std::nullopt;
  auto it = blocks_->find(blockId);
  if (it == blocks_->end()) return std::nullopt;
  auto found = it->second.firstTextParagraph();
  if (!found) return std::nullopt;
  ui::Point o = found->node->toRoot({0, 0}) - layer_->toRoot({0, 0});
  // Keeps the layout alive as long as the paragraph built on it. The base is initialised before
  // `keep`, so `*l` is read before `l` is moved from.
  struct Owning : TextLayoutParagraph {
    Owning(std::shared_ptr<const ui::TextLayout> l, std::u16string s) : TextLayoutParagraph(*l, std::move(s)), keep(std::move(l)) {}
    std::shared_ptr<const ui::TextLayout> keep;
  };
  PageParagraph out;
  out.paragraph = std::make_shared<Owning>(found->text.layout, app::utf16(found->text.text));
  out.k = k();
  out.left = o.x * out.k;
  out.top = o.y * out.k;
  // Width and height stay unscaled because `pageRect` multiplies them by `k`. With `k` 2, a node
  // 150 wide at x 20 has left 40 and right 340.
  out.width = found->node->size.width;
  out.height = found->node->size.height;
  return out;
}

std::vector<Region> NodeInkPage::regions() const {
  std::vector<Region> out;
  if (!layer_ || !regions_) return out;
  ui::Point base = layer_->toRoot({0, 0});
  for (const auto& [id, key] : *regions_) {
    auto r = key.rectInRoot();
    if (!r) continue;
    double kk = k();
    // With the layer at (10, 20) in the window and `k` 2, a region at (30, 50) sized 100 by 40
    // becomes left 40, top 60, right 240, bottom 140.
    out.emplace_back(id, app::Rect{(r->x - base.x) * kk, (r->y - base.y) * kk, (r->x - base.x + r->width) * kk,
                                   (r->y - base.y + r->height) * kk});
  }
  return out;
}

}  // namespace plumo::desk
