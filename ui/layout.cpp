/*
 * Sizes and places the children of the container elements, and paints and announces boxes.
 * Constraints go down and sizes come back: a container derives limits for its children, lays them
 * out, sets their offsets in its own coordinates and returns a size fitted to the limits it was
 * given. FlexibleNode and PositionedNode only carry settings, which the flex and stack layouts
 * look for among their direct children, so a wrapper in between hides them. A box keeps its inner
 * size from layout for painting, extent and semantics, so layout has to run before those.
 */
#include "ui/layout.h"

#include <algorithm>

#include "ui/props_element.h"

namespace plumo::ui {
namespace {

// NaN means a length was not given, which leaves 0 usable as a real length.
bool set(double v) { return !std::isnan(v); }

class BoxNode : public Node {
 public:
  const BoxProps& p() const { return propsOf<BoxProps>(*this); }
  Size layout(const Constraints& c) override {
    const BoxProps& b = p();
    // The margin comes off the parent's limits first, then the box's own limits are fitted into
    // the rest, and a fixed width or height narrows them last. A maximum of 300 with margins of 10
    // leaves the box 280.
    Constraints inner = Constraints{b.minWidth, b.maxWidth, b.minHeight, b.maxHeight}.enforce(c.deflate(b.margin));
    if (set(b.width)) inner = inner.tightenWidth(b.width);
    if (set(b.height)) inner = inner.tightenHeight(b.height);
    Size s;
    if (!children.empty()) {
      Node& ch = *children[0];
      Constraints cc = inner.deflate(b.padding);
      // An aligned child may be smaller than the box; without alignment the box's minimum passes
      // on to the child.
      if (b.alignment) cc = cc.loosened();
      Size cs = layoutChild(ch, cc);
      if (b.alignment) {
        Size outer = inner.constrain(inner.biggest());
        Size room{outer.width - b.padding.horizontal(), outer.height - b.padding.vertical()};
        // An aligned box fills a bounded axis but wraps the child on an unbounded one. With width
        // 200, unbounded height, padding 10 and a centred 50x30 child, the room is 180x30, the box
        // 200x50 and the child's offset (75, 10).
        if (!std::isfinite(inner.maxWidth)) room.width = cs.width;
        if (!std::isfinite(inner.maxHeight)) room.height = cs.height;
        s = inner.constrain({room.width + b.padding.horizontal(), room.height + b.padding.vertical()});
        Point at = b.alignment->place({s.width - b.padding.horizontal(), s.height - b.padding.vertical()}, cs);
        ch.offset = {b.margin.left + b.padding.left + at.x, b.margin.top + b.padding.top + at.y};
      } else {
        s = inner.constrain({cs.width + b.padding.horizontal(), cs.height + b.padding.vertical()});
        ch.offset = {b.margin.left + b.padding.left, b.margin.top + b.padding.top};
      }
    } else {
      // With no child to wrap, the box takes the largest size its limits give.
      s = inner.constrain(inner.biggest());
    }
    inner_ = s;
    return c.constrain({s.width + b.margin.horizontal(), s.height + b.margin.vertical()});
  }
  Bounds measurePaintExtent() const override {
    const BoxProps& b = p();
    Bounds out = childrenExtent();
    if (b.decoration.empty()) return out;
    const Decoration& d = b.decoration;
    // A border is stroked inside the shape, but a box smaller than the line still shows it.
    Bounds shape = Bounds::of({b.margin.left, b.margin.top, inner_.width, inner_.height}).inflated(d.borderWidth);
    out = out.united(shape);
    // The shadow's extent goes ceil(3 * blur) + 1 beyond the moved shape: 13 for a blur of 4.
    if (d.shadow) out = out.united(shape.translated(d.shadow->offset).inflated(std::ceil(d.shadow->blur * 3) + 1));
    return out;
  }
  void paint(cairo_t* cr) override {
    const BoxProps& b = p();
    if (!b.decoration.empty()) {
      // The shift by the margin applies to the decoration alone. Child offsets already include the
      // margin, so it must be undone before the children paint.
      cairo_save(cr);
      cairo_translate(cr, b.margin.left, b.margin.top);
      paintDecoration(cr, inner_, b.decoration);
      cairo_restore(cr);
    }
    Node::paint(cr);
  }
  bool hitTest(HitResult& r, Point p) override {
    if (p.x < 0 || p.y < 0 || p.x >= size.width || p.y >= size.height) return false;
    // The box never adds itself to the path; a point on its bare background counts as a miss.
    return hitChildren(r, p);
  }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    const BoxProps& b = p();
    // A box without a role is left out, and its children are announced straight into the list.
    if (b.semanticRole.empty()) return Node::semantics(out, origin);
    size_t at = out.size();
    out.push_back({b.semanticRole, b.semanticLabel,
                   {origin.x + b.margin.left, origin.y + b.margin.top, inner_.width, inner_.height}, b.semanticValue,
                   b.semanticStates, (b.onIncrease ? kSemanticIncrease : 0u) | (b.onDecrease ? kSemanticDecrease : 0u),
                   this});
    if (b.semanticRole == "button") out[at].actions |= kSemanticActivate;
    Node::semantics(out, origin);
    // `end` is one past the last descendant: a box at index 3 with two nodes below it gets 6. It
    // can be set only after the children are in, and through the index, since the vector may have
    // moved.
    if (out.size() > at + 1) out[at].end = uint32_t(out.size());
  }

 private:
  // The box without its margin; the node's `size` includes it.
  Size inner_;
};

struct AlignProps {
  Alignment alignment;
  El child;
};
class AlignNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    Size cs = children.empty() ? Size{} : layoutChild(*children[0], c.loosened());
    // Fills each bounded axis and takes the child's length on an unbounded one.
    Size s = c.constrain({std::isfinite(c.maxWidth) ? c.maxWidth : cs.width,
                          std::isfinite(c.maxHeight) ? c.maxHeight : cs.height});
    if (!children.empty()) children[0]->offset = propsOf<AlignProps>(*this).alignment.place(s, cs);
    return s;
  }
};

struct MaxWidthProps {
  double maxWidth;
  El child;
};
class MaxWidthNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    double mw = propsOf<MaxWidthProps>(*this).maxWidth;
    // The minimum is capped too, or a parent that forces a width would push the child past the
    // cap. Forced to 1000 with a cap of 600, the child gets 600 and sits at x = 200.
    Constraints cc{std::min(c.minWidth, mw), std::min(c.maxWidth, mw), c.minHeight, c.maxHeight};
    Size cs = children.empty() ? Size{} : layoutChild(*children[0], cc);
    Size s = c.constrain({std::isfinite(c.maxWidth) ? c.maxWidth : cs.width, cs.height});
    if (!children.empty()) children[0]->offset = {(s.width - cs.width) / 2, 0};
    return s;
  }
};

struct AspectProps {
  double ratio;
  El child;
};
class AspectNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    double ratio = propsOf<AspectProps>(*this).ratio;
    // Starts from the width, then corrects in turn for maximum height, minimum width and minimum
    // height. Ratio 2 within 300x100 goes from 300x150 to 200x100. If the limits cannot all be
    // met, the final constrain wins over the ratio.
    double w = std::isfinite(c.maxWidth) ? c.maxWidth : c.maxHeight * ratio;
    double h = w / ratio;
    if (h > c.maxHeight) h = c.maxHeight, w = h * ratio;
    if (w < c.minWidth) w = c.minWidth, h = w / ratio;
    if (h < c.minHeight) h = c.minHeight, w = h * ratio;
    Size s = c.constrain({w, h});
    if (!children.empty()) layoutChild(*children[0], Constraints::tight(s)), children[0]->offset = {};
    return s;
  }
};

struct FlexibleProps {
  int flex;
  bool tight;
  El child;
};
class FlexibleNode final : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
};

class FlexNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    const FlexProps& f = propsOf<FlexProps>(*this);
    bool h = f.axis == Axis::horizontal;
    auto mainOf = [h](Size s) { return h ? s.width : s.height; };
    auto crossOf = [h](Size s) { return h ? s.height : s.width; };
    double maxMain = h ? c.maxWidth : c.maxHeight;
    double maxCross = h ? c.maxHeight : c.maxWidth;
    double minCross = h ? c.minHeight : c.minWidth;
    // Stretching needs a finite cross length; without one the children keep their own.
    bool stretch = f.crossAlign == CrossAlign::stretch && std::isfinite(maxCross);
    auto make = [&](double minM, double maxM) {
      double cmin = stretch ? maxCross : 0;
      return h ? Constraints{minM, maxM, cmin, maxCross} : Constraints{cmin, maxCross, minM, maxM};
    };
    int totalFlex = 0;
    // The gaps are taken out up front, so flexible children share only what is really left.
    double used = f.spacing * (children.empty() ? 0 : double(children.size() - 1));
    double cross = 0;
    for (auto& ch : children) {
      // On an unbounded main axis there is no free space to divide, so a flexible child is
      // measured like a plain one.
      if (auto* fl = exactly<FlexibleNode>(ch.get()); fl && std::isfinite(maxMain)) {
        totalFlex += propsOf<FlexibleProps>(*fl).flex;
        continue;
      }
      Size s = layoutChild(*ch, make(0, kInfinity));
      used += mainOf(s);
      cross = std::max(cross, crossOf(s));
    }
    if (totalFlex > 0) {
      double free = std::max(0.0, maxMain - used);
      for (auto& ch : children) {
        auto* fl = exactly<FlexibleNode>(ch.get());
        if (!fl) continue;
        const auto& fp = propsOf<FlexibleProps>(*fl);
        // With 400 available, spacing 10, a fixed child of 80 and flex values 1 and 2, `used` is
        // 100 and the shares are 100 and 200. What a loose child leaves of its share is not given
        // to the others; it goes to the main-axis alignment.
        double share = free * fp.flex / totalFlex;
        Size s = layoutChild(*ch, make(fp.tight ? share : 0, share));
        used += mainOf(s);
        cross = std::max(cross, crossOf(s));
      }
    }
    double mainSize = (f.mainSize == MainSize::max && std::isfinite(maxMain)) ? maxMain : used;
    if (stretch) cross = maxCross;
    cross = std::max(cross, minCross);
    Size s = c.constrain(h ? Size{mainSize, cross} : Size{cross, mainSize});
    // Read back because the parent's limits may have changed both lengths, and alignment must work
    // with the final ones.
    mainSize = mainOf(s);
    cross = crossOf(s);

    double free = std::max(0.0, mainSize - used);
    double lead = 0, between = f.spacing;
    size_t n = children.size();
    // The extra space comes on top of `spacing`. With 120 free and three children, spaceBetween
    // adds 60 to each gap, spaceAround leads with 20 and adds 40, and spaceEvenly uses 30
    // throughout. A single child under spaceBetween stays at the start.
    switch (f.mainAlign) {
      case MainAlign::start: break;
      case MainAlign::end: lead = free; break;
      case MainAlign::center: lead = free / 2; break;
      case MainAlign::spaceBetween: between += n > 1 ? free / double(n - 1) : 0; break;
      case MainAlign::spaceAround:
        lead = n ? free / double(n) / 2 : 0;
        between += n ? free / double(n) : 0;
        break;
      case MainAlign::spaceEvenly:
        lead = free / double(n + 1);
        between += free / double(n + 1);
        break;
    }
    double pos = lead;
    for (auto& ch : children) {
      double cs = crossOf(ch->size), co = 0;
      if (f.crossAlign == CrossAlign::end) co = cross - cs;
      if (f.crossAlign == CrossAlign::center) co = (cross - cs) / 2;
      ch->offset = h ? Point{pos, co} : Point{co, pos};
      pos += mainOf(ch->size) + between;
    }
    return s;
  }
};

class PositionedNode final : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
};

class StackNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    const StackProps& sp = propsOf<StackProps>(*this);
    Constraints inner = sp.fit == StackFit::expand ? Constraints::tight(c.biggest()) : c.loosened();
    Size s;
    bool any = false;
    for (auto& ch : children) {
      // Positioned children wait for the second pass, since they need the final size and have no
      // say in it.
      if (exactly<PositionedNode>(ch.get())) continue;
      Size cs = layoutChild(*ch, inner);
      s = {std::max(s.width, cs.width), std::max(s.height, cs.height)};
      any = true;
    }
    // With nothing but positioned children there is no size to wrap, so the stack takes the
    // largest it may.
    s = any ? c.constrain(s) : c.constrain(c.biggest());
    for (auto& ch : children) {
      if (auto* pn = exactly<PositionedNode>(ch.get())) {
        const auto& pp = propsOf<PositionedProps>(*pn);
        Constraints cc;
        // Two opposite edges outrank a given width: left 20 and right 30 in a stack of 200 give
        // 150. Edges that overlap give 0, not a negative width.
        if (set(pp.left) && set(pp.right)) cc = cc.tightenWidth(std::max(0.0, s.width - pp.left - pp.right));
        else if (set(pp.width)) cc = cc.tightenWidth(pp.width);
        if (set(pp.top) && set(pp.bottom)) cc = cc.tightenHeight(std::max(0.0, s.height - pp.top - pp.bottom));
        else if (set(pp.height)) cc = cc.tightenHeight(pp.height);
        Size cs = layoutChild(*ch, cc);
        // The stack's alignment places an axis with no edge set. If both edges are set, left and
        // top fix the position; with only right 10, a child 50 wide in 200 lands at x = 140.
        Point at = sp.alignment.place(s, cs);
        if (set(pp.left)) at.x = pp.left;
        else if (set(pp.right)) at.x = s.width - pp.right - cs.width;
        if (set(pp.top)) at.y = pp.top;
        else if (set(pp.bottom)) at.y = s.height - pp.bottom - cs.height;
        ch->offset = at;
      } else {
        ch->offset = sp.alignment.place(s, ch->size);
      }
    }
    return s;
  }
};

class WrapNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    const WrapProps& w = propsOf<WrapProps>(*this);
    double x = 0, y = 0, runHeight = 0, widest = 0;
    bool first = true;
    std::vector<std::pair<size_t, double>> runs;  // first child and width of each run
    for (size_t i = 0; i < children.size(); ++i) {
      auto& ch = children[i];
      Size cs = layoutChild(*ch, Constraints{0, c.maxWidth, 0, kInfinity});
      // A child starts a new run if it would end past the maximum; the small tolerance keeps
      // rounding from wrapping a row that fits exactly. At maximum 100 and spacing 10, the third
      // of three 40 wide children would end at 140 and wraps. The first of a run is exempt, so a
      // child that is too wide gets a run without leaving an empty one.
      if (!first && x + w.spacing + cs.width > c.maxWidth + 1e-9) {
        y += runHeight + w.runSpacing;
        x = 0, runHeight = 0, first = true;
      }
      if (first) runs.push_back({i, 0});
      if (!first) x += w.spacing;
      ch->offset = {x, y};
      x += cs.width;
      runs.back().second = x;
      widest = std::max(widest, x);
      runHeight = std::max(runHeight, cs.height);
      first = false;
    }
    const Size size = c.constrain({widest, y + runHeight});
    if (w.centerRuns) {
      for (size_t r = 0; r < runs.size(); ++r) {
        const size_t end = r + 1 < runs.size() ? runs[r + 1].first : children.size();
        // Uses the constrained width, so a parent's minimum counts: a run of 90 in 100 moves right
        // by 5. This has to wait until all runs are known, as the widest one sets the size.
        const double shift = (size.width - runs[r].second) / 2;
        for (size_t i = runs[r].first; i < end; ++i) children[i]->offset.x += shift;
      }
    }
    return size;
  }
};

}  // namespace

El box(BoxProps p) { return makeElement<BoxProps, BoxNode>(std::move(p)); }
const BoxProps* boxPropsOf(const Node& n) {
  // Gives null for a node that is not a box.
  auto* b = dynamic_cast<const BoxNode*>(&n);
  return b ? &b->p() : nullptr;
}
El align(Alignment a, El child) { return makeElement<AlignProps, AlignNode>({a, std::move(child)}); }
El maxWidth(double mw, El child) { return makeElement<MaxWidthProps, MaxWidthNode>({mw, std::move(child)}); }
El aspect(double ratio, El child) { return makeElement<AspectProps, AspectNode>({ratio, std::move(child)}); }
El flex(FlexProps p) { return makeElement<FlexProps, FlexNode>(std::move(p)); }
El row(std::vector<El> children, double spacing, MainAlign m, CrossAlign c) {
  return flex({.axis = Axis::horizontal, .mainAlign = m, .crossAlign = c, .spacing = spacing, .children = std::move(children)});
}
El column(std::vector<El> children, double spacing, MainAlign m, CrossAlign c) {
  return flex({.axis = Axis::vertical, .mainAlign = m, .crossAlign = c, .spacing = spacing, .children = std::move(children)});
}
El flexible(int f, El child, bool tight) {
  // At least 1, because the flex layout skips flexible children in its first pass and runs the
  // second only for a positive total; with 0 they might never be laid out.
  return makeElement<FlexibleProps, FlexibleNode>({std::max(1, f), tight, std::move(child)});
}
El stack(StackProps p) { return makeElement<StackProps, StackNode>(std::move(p)); }
El positioned(PositionedProps p) { return makeElement<PositionedProps, PositionedNode>(std::move(p)); }
El wrap(WrapProps p) { return makeElement<WrapProps, WrapNode>(std::move(p)); }

}  // namespace plumo::ui
