/*
 * Typesets a formula into a flat list of drawing items and paints it. typeset parses the source
 * and hands the nodes to Layout, which builds a Box for each construct from the boxes of its
 * parts, copying their items upwards with an offset, so the outermost box holds everything
 * relative to one baseline. Text is measured and drawn through one shared cache of Pango layouts;
 * items keep the text, size and style to look up, not a pointer, since the cache may be emptied
 * between layout and painting. The cache has no lock, so both must stay on one thread.
 */
#include "ui/tex/tex.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "ui/paint.h"
#include "ui/tex/tex_parser.h"
#include "ui/tex/tex_symbols.h"

namespace plumo::ui::tex {
namespace {

constexpr const char* kFamily = "Latin Modern Roman, Latin Modern Math, DejaVu Serif";

// ---- glyph runs: laid out once and kept, since formulas repeat the same few symbols ----

struct Run {
  // Owned by the cache; copies of a Run share the pointer without a reference of their own, so it
  // dies with clear().
  PangoLayout* layout = nullptr;
  double width = 0, ascent = 0, descent = 0;  // advance and ink above / below the baseline
  double baseline = 0;                        // from the layout's top
  double inkX = 0, inkY = 0, inkW = 0, inkH = 0;  // ink rectangle from the layout's origin
};

// A returned reference survives later insertions but not the clearing at the size limit, so use it
// before calling get again.
class RunCache {
 public:
  ~RunCache() { clear(); }
  const Run& get(const std::string& text, double size, int weight, bool italic) {
    std::string key = text;
    // The separator keeps the text apart from the size digits: without it "1" with 2896 and "12"
    // with 896 would make the same key.
    key += '\x1f';
    // Sizes are told apart to 1/64, so 14 becomes 896, and sizes rounding to the same number share
    // the run laid out first.
    key += std::to_string(static_cast<int>(std::lround(size * 64)));
    key += italic ? 'i' : 'r';
    key += std::to_string(weight);
    auto it = runs_.find(key);
    if (it != runs_.end()) return it->second;
    // Everything goes at once; painting lays out again whatever it still needs.
    if (runs_.size() >= 4096) clear();
    Run r;
    r.layout = pango_layout_new(textContext());
    PangoFontDescription* fd = pango_font_description_from_string(kFamily);
    pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(fd, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(r.layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_text(r.layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle ink, logical;
    pango_layout_get_extents(r.layout, &ink, &logical);
    const double s = PANGO_SCALE;
    r.baseline = pango_layout_get_baseline(r.layout) / s;
    r.width = logical.width / s;
    r.inkX = ink.x / s;
    r.inkY = ink.y / s;
    r.inkW = ink.width / s;
    r.inkH = ink.height / s;
    // Text without ink, such as a space, keeps zero ascent and descent. Otherwise, with the
    // baseline at 12 and ink 10 high starting at 4, ascent is 8 and descent 2. Descent is negative
    // when the ink ends above the baseline, as for a minus sign.
    if (ink.height > 0) {
      r.ascent = r.baseline - r.inkY;
      r.descent = r.inkY + r.inkH - r.baseline;
    }
    return runs_.emplace(std::move(key), r).first->second;
  }

 private:
  void clear() {
    for (auto& [k, r] : runs_) g_object_unref(r.layout);
    runs_.clear();
  }
  std::unordered_map<std::string, Run> runs_;
};

RunCache& runs() {
  static RunCache cache;
  return cache;
}

// ---- layout ----

struct Box {
  double width = 0, ascent = 0, descent = 0;
  std::vector<TexItem> items;
};

// Only the items are carried over; the caller has to set the width, ascent and descent of the
// target itself.
void place(Box& into, const Box& b, double dx, double dy) {
  for (TexItem it : b.items) {
    it.x += dx;
    it.y += dy;
    into.items.push_back(std::move(it));
  }
}

// Indexed by style: 0 display, 1 inline, 2 scripts, 3 scripts within scripts. The first two share
// a size and differ in spacing, limits and operator size.
constexpr double kStyleScale[] = {1.0, 1.0, 0.7, 0.5};
int scriptStyle(int s) { return s <= 1 ? 2 : 3; }
int fracStyle(int s) { return s == 0 ? 1 : s == 1 ? 2 : 3; }

// TeX's spacing between atom classes, in mu; negative entries apply only outside scripts.
constexpr int kSpacing[8][8] = {
    //  ord  op bin rel open close punct inner
    {0, 3, -4, -5, 0, 0, 0, -3},      // ord
    {3, 3, 0, -5, 0, 0, 0, -3},       // op
    {-4, -4, 0, 0, -4, 0, 0, -4},     // bin
    {-5, -5, 0, 0, -5, 0, 0, -5},     // rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // open
    {0, 3, -4, -5, 0, 0, 0, -3},      // close
    {-3, -3, 0, -3, -3, -3, -3, -3},  // punct
    {-3, 3, -4, -5, -3, 0, -3, -3},   // inner
};

class Layout {
 public:
  explicit Layout(double size) : size_(size) {}

  // Sets a row in two passes, because an operator's class can depend on the atom after it, and the
  // gaps need the final classes. With leadingOrd the row is spaced as if an ordinary atom stood
  // before it, so a leading minus stays binary.
  Box list(const std::vector<Node>& nodes, int style, bool leadingOrd = false) {
    Box out;
    double em = size_ * kStyleScale[style];
    // Effective classes: a binary operator with nothing to bind becomes ordinary.
    std::vector<AtomClass> cls;
    for (const Node& n : nodes) cls.push_back(n.cls);
    std::optional<AtomClass> prev;
    if (leadingOrd) prev = AtomClass::ord;
    std::vector<size_t> atoms;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].kind == NodeKind::space) continue;
      // In "a = -b" the minus follows a relation and becomes ordinary, so it sits close to the b.
      if (cls[i] == AtomClass::bin) {
        if (!prev || *prev == AtomClass::bin || *prev == AtomClass::op || *prev == AtomClass::rel ||
            *prev == AtomClass::open || *prev == AtomClass::punct)
          cls[i] = AtomClass::ord;
      }
      // The same from the other side: an operator directly before a relation, a closing fence or
      // punctuation has no right operand.
      if ((cls[i] == AtomClass::rel || cls[i] == AtomClass::close || cls[i] == AtomClass::punct) && !atoms.empty() &&
          cls[atoms.back()] == AtomClass::bin)
        cls[atoms.back()] = AtomClass::ord;
      atoms.push_back(i);
      prev = cls[i];
    }
    if (!atoms.empty() && cls[atoms.back()] == AtomClass::bin) cls[atoms.back()] = AtomClass::ord;

    std::optional<AtomClass> last;
    if (leadingOrd) last = AtomClass::ord;
    bool any = false;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      // An explicit space leaves the last class as it was, so the gap between the atoms around it
      // is still added.
      if (n.kind == NodeKind::space) {
        out.width += n.amount * em;
        continue;
      }
      if (last) {
        // There are 18 mu to the em. In "a=b" at em 20 the entry is -5 on both sides of the sign,
        // giving 5.56 each; in a script the negative entry gives none.
        int mu = kSpacing[static_cast<int>(*last)][static_cast<int>(cls[i])];
        if (mu < 0) mu = style >= 2 ? 0 : -mu;
        out.width += mu * em / 18;
      }
      Box b = node(n, style);
      place(out, b, out.width, 0);
      out.width += b.width;
      out.ascent = std::max(out.ascent, b.ascent);
      out.descent = std::max(out.descent, b.descent);
      last = cls[i];
      any = true;
    }
    (void)any;
    return out;
  }

 private:
  double em(int style) const { return size_ * kStyleScale[style]; }
  // The height above the baseline on which fraction bars, big operators, fences and grids are
  // centred.
  double axis(int style) const { return 0.25 * em(style); }
  // The floor keeps bars visible at small sizes: em 20 gives 0.9, but em 10 gives 0.6 instead of
  // 0.45.
  double rule(int style) const { return std::max(0.045 * em(style), 0.6); }

  Box glyphs(const std::string& text, double size, int weight, bool italic) {
    const Run& r = runs().get(text, size, weight, italic);
    Box b;
    b.width = r.width;
    b.ascent = r.ascent;
    b.descent = r.descent;
    b.items.push_back({TexItem::Kind::glyphs, text, size, weight, italic, 0, 0, r.width, r.ascent + r.descent});
    return b;
  }

  // Children are found by position, which the parser must keep: base, subscript, superscript for
  // scripts; numerator, denominator for a fraction; body, index for a root.
  Box node(const Node& n, int style) {
    switch (n.kind) {
      case NodeKind::symbol: return glyphs(n.text, em(style), n.weight, n.italic);
      case NodeKind::text: return glyphs(n.text.empty() ? " " : n.text, em(style), n.weight, false);
      case NodeKind::group: return list(n.kids, style);
      case NodeKind::space: return {};
      case NodeKind::scripts: return scripts(n, style);
      case NodeKind::frac: return frac(n, style);
      case NodeKind::sqrt: return sqrt(n, style);
      case NodeKind::leftRight: return fenced(list(n.kids[0].kids, style), n.left, n.right, style);
      case NodeKind::bigOp: return bigOp(n, style);
      case NodeKind::accent: return accent(n, style);
      case NodeKind::env: return env(n, style);
    }
    return {};
  }

  Box bigOp(const Node& n, int style) {
    if (!n.scaled) return glyphs(n.text, em(style), 400, false);
    bool integral = n.text == "∫" || n.text == "∬" || n.text == "∭" || n.text == "∮";
    double factor = style == 0 ? (integral ? 2.0 : 1.6) : (integral ? 1.3 : 1.15);
    Box g = glyphs(n.text, em(style) * factor, 400, false);
    // Centred on the maths axis.
    double shift = (g.ascent - g.descent) / 2 - axis(style);
    Box b;
    b.width = g.width + 0.08 * em(style);
    place(b, g, 0.04 * em(style), shift);
    b.ascent = g.ascent - shift;
    b.descent = g.descent + shift;
    return b;
  }

  Box scripts(const Node& n, int style) {
    const Node& baseNode = n.kids[0];
    Box base = node(baseNode, style);
    int ss = scriptStyle(style);
    Box sub = n.hasSub ? node(n.kids[1], ss) : Box{};
    Box sup = n.hasSup ? node(n.kids[2], ss) : Box{};
    const double e = em(style);
    // In display style, limits go above and below the operator, all centred in the widest of the
    // three; in other styles they fall through to the usual place beside it.
    if (baseNode.kind == NodeKind::bigOp && baseNode.limits && style == 0) {
      double w = std::max({base.width, sub.width, sup.width});
      Box b;
      b.width = w;
      place(b, base, (w - base.width) / 2, 0);
      b.ascent = base.ascent;
      b.descent = base.descent;
      if (n.hasSup) {
        // This is the script's baseline, so its own descent is added to leave 0.12 em between its
        // ink and the operator's.
        double y = -(base.ascent + 0.12 * e + sup.descent);
        place(b, sup, (w - sup.width) / 2, y);
        b.ascent = -y + sup.ascent;
      }
      if (n.hasSub) {
        double y = base.descent + 0.12 * e + sub.ascent;
        place(b, sub, (w - sub.width) / 2, y);
        b.descent = y + sub.descent;
      }
      return b;
    }
    bool baseIsChar = baseNode.kind == NodeKind::symbol || baseNode.kind == NodeKind::text;
    // The largest of three demands: a fixed rise, staying near the top of a tall base, and keeping
    // the script's bottom at least 0.25 em above the baseline. At em 20 the fixed rise is 7.2,
    // while a group with ascent 30 asks for 25.
    double supShift = std::max({0.36 * e, baseIsChar ? 0.0 : base.ascent - 0.25 * e, sup.descent + 0.25 * e});
    // The mirror of the rise: a fixed drop, a place just below a deep base, and a top no more than
    // 0.4 em above the baseline.
    double subShift = std::max({0.15 * e, baseIsChar ? 0.0 : base.descent + 0.05 * e, sub.ascent - 0.4 * e});
    if (n.hasSup && n.hasSub) {
      // The clear height between the scripts. At em 20, a superscript ending 5 above the baseline
      // and a subscript starting 4 above it leave 1 where 3.2 is needed, so the subscript alone
      // moves down by 2.2.
      double gap = (supShift - sup.descent) - (sub.ascent - subShift);
      if (gap < 0.16 * e) subShift += 0.16 * e - gap;
    }
    // A slanted letter leans over its right edge at the top, so only the superscript is moved
    // aside.
    double italicKern = baseNode.kind == NodeKind::symbol && baseNode.italic ? 0.05 * e : 0;
    Box b;
    place(b, base, 0, 0);
    b.ascent = base.ascent;
    b.descent = base.descent;
    double w = 0;
    if (n.hasSup) {
      place(b, sup, base.width + italicKern, -supShift);
      b.ascent = std::max(b.ascent, supShift + sup.ascent);
      w = std::max(w, italicKern + sup.width);
    }
    if (n.hasSub) {
      place(b, sub, base.width, subShift);
      b.descent = std::max(b.descent, subShift + sub.descent);
      w = std::max(w, sub.width);
    }
    // The scripts stand one above the other, so only the wider one counts.
    b.width = base.width + w + 0.04 * e;
    return b;
  }

  Box frac(const Node& n, int style) {
    // A negative forced style means the fraction takes the style around it.
    int outer = n.forcedStyle >= 0 ? std::max(n.forcedStyle, 0) : style;
    int inner = fracStyle(outer);
    Box num = node(n.kids[0], inner);
    Box den = node(n.kids[1], inner);
    const double e = em(outer), t = rule(outer), a = axis(outer);
    const double gap = outer == 0 ? 3 * t : 1.5 * t;
    const double pad = 0.12 * e;
    double w = std::max(num.width, den.width) + 2 * pad;
    Box b;
    b.width = w;
    // At em 20 the axis is 5, the bar 0.9 thick and the display gap 2.7, so a numerator with
    // descent 2 gets its baseline at -10.15 and a denominator with ascent 9 at 7.15.
    double yn = -a - t / 2 - gap - num.descent;
    double yd = -a + t / 2 + gap + den.ascent;
    place(b, num, (w - num.width) / 2, yn);
    place(b, den, (w - den.width) / 2, yd);
    // The bar stops half a pad short of each side of the box, so the bars of neighbouring
    // fractions do not join.
    b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, pad * 0.5, -a - t / 2, w - pad, t});
    b.ascent = -yn + num.ascent;
    b.descent = yd + den.descent;
    return b;
  }

  Box sqrt(const Node& n, int style) {
    Box body = node(n.kids[0], style);
    const double e = em(style), t = rule(style);
    const double gap = (style == 0 ? 0.22 : 0.14) * e;
    // A low body counts as at least 0.45 em high, and a negative descent as zero, so the sign
    // keeps a sensible size over a lone small letter or dash.
    double inner = std::max(body.ascent, 0.45 * e) + std::max(body.descent, 0.0);
    double h = inner + gap + t;
    double sw = 0.5 * e + 0.06 * h;
    double lead = 0;
    Box index;
    if (n.hasIndex) {
      index = node(n.kids[1], 3);
      // The index may overlap 0.55 of the sign's width. With a sign 12 wide that is 6.6, so an
      // index 9 wide pushes the sign right by 2.4 and starts at 0 itself.
      lead = std::max(0.0, index.width - 0.55 * sw);
    }
    Box b;
    double top = -(std::max(body.ascent, 0.45 * e) + gap + t);
    b.items.push_back({TexItem::Kind::radical, {}, 0, 400, false, lead, top, sw, h});
    // The bar starts half its thickness early to overlap the tip of the sign, leaving no seam.
    b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, lead + sw - t / 2, top, body.width + 0.12 * e + t / 2, t});
    place(b, body, lead + sw + 0.06 * e, 0);
    b.width = lead + sw + body.width + 0.14 * e;
    b.ascent = -top + 0.04 * e;
    b.descent = std::max(body.descent, 0.0);
    if (n.hasIndex) {
      double y = std::max(body.descent, 0.0) - 0.6 * h - index.descent;
      place(b, index, lead + 0.55 * sw - index.width, y);
      b.ascent = std::max(b.ascent, -y + index.ascent);
    }
    return b;
  }

  // The item's rectangle is where the ink has to land, and painting stretches the glyph into it.
  // centre is a y coordinate, so it is negative above the baseline.
  Box delimiter(const std::string& text, double height, int style, double centre) {
    const double e = em(style);
    Box b;
    // An absent fence still takes a little room but draws nothing.
    if (text.empty()) {
      b.width = 0.12 * e;
      return b;
    }
    const Run& r = runs().get(text, e, 400, false);
    // The floor also keeps the division below from meeting zero when the glyph has no ink.
    double natural = std::max(r.inkH, 0.5 * e);
    double target = std::max(height, natural);
    double stretch = target / natural;
    // Width grows more slowly than height: three times the height gives 1.4 times the width, and
    // from four times on it stays at 1.6.
    double w = std::max(r.inkW, 0.05 * e) * std::min(1.6, 1 + 0.2 * (stretch - 1));
    double top = centre - target / 2;
    b.items.push_back({TexItem::Kind::delimiter, text, e, 400, false, 0.06 * e, top, w, target});
    b.width = w + 0.12 * e;
    b.ascent = -top;
    b.descent = top + target;
    return b;
  }

  Box fenced(const Box& body, const std::string& left, const std::string& right, int style) {
    const double e = em(style), a = axis(style);
    // Fences are symmetric about the axis, so the side reaching further from it decides. With
    // ascent 20, descent 4 and the axis at 5, the reaches are 15 and 9, giving a height of 30 plus
    // 0.1 em.
    double delta = std::max(body.ascent - a, body.descent + a);
    double height = std::max(2 * delta + 0.1 * e, 0.0);
    Box l = delimiter(left, height, style, -a);
    Box r = delimiter(right, height, style, -a);
    Box b;
    place(b, l, 0, 0);
    place(b, body, l.width, 0);
    place(b, r, l.width + body.width, 0);
    b.width = l.width + body.width + r.width;
    b.ascent = std::max({l.ascent, body.ascent, r.ascent});
    b.descent = std::max({l.descent, body.descent, r.descent});
    return b;
  }

  Box accent(const Node& n, int style) {
    Box body = node(n.kids[0], style);
    const double e = em(style), t = rule(style);
    Box b;
    place(b, body, 0, 0);
    b.width = body.width;
    b.ascent = body.ascent;
    b.descent = body.descent;
    if (n.text == "overline") {
      double y = -(body.ascent + 0.12 * e + t);
      b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, 0, y, body.width, t});
      b.ascent = -y + 0.04 * e;
      return b;
    }
    if (n.text == "underline") {
      double y = body.descent + 0.1 * e;
      b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, 0, y, body.width, t});
      b.descent = y + t + 0.04 * e;
      return b;
    }
    Box acc = glyphs(n.text, n.text == "→" ? 0.75 * e : e, 400, false);
    double gap = 0.06 * e;
    // The bottom of the accent's ink is set one gap above the body. Accents usually have a
    // negative descent, their ink lying high above their own baseline: at em 20, with body ascent
    // 9 and accent descent -11, the baseline lands at 0.8.
    double baseline = -(std::max(body.ascent, 0.43 * e) + gap) - acc.descent;
    double skew = n.kids[0].kind == NodeKind::symbol && n.kids[0].italic ? 0.08 * e : 0;
    double w = std::max(body.width, acc.width);
    place(b, acc, (body.width - acc.width) / 2 + skew, baseline);
    b.width = w;
    b.ascent = std::max(b.ascent, -baseline + acc.ascent);
    return b;
  }

  Box env(const Node& n, int style) {
    const std::string& name = n.text;
    // An aligned block keeps the style around it, so its fractions stay large in display; the
    // other grids set their cells inline or smaller.
    int cellStyle = name == "aligned" ? style : std::max(style, 1);
    const double e = em(style);
    size_t columns = 0;
    // Rows may differ in length; a short one simply leaves its last columns empty.
    for (const auto& row : n.rows) columns = std::max(columns, row.size());
    std::vector<std::vector<Box>> cells;
    std::vector<double> colWidth(columns, 0);
    for (const auto& row : n.rows) {
      cells.emplace_back();
      for (size_t c = 0; c < row.size(); ++c) {
        // A cell after an alignment mark continues the one before it, so a relation at its start
        // gets its usual gap.
        bool lead = name == "aligned" && c % 2 == 1;
        cells.back().push_back(list(row[c], cellStyle, lead));
        colWidth[c] = std::max(colWidth[c], cells.back().back().width);
      }
    }
    // Aligned columns come in pairs that touch, right-aligned then left-aligned, with one em
    // between pairs.
    auto gapBefore = [&](size_t c) {
      if (c == 0) return 0.0;
      if (name == "aligned") return c % 2 == 1 ? 0.0 : 1.0 * e;
      return 1.0 * e;
    };
    double width = 0;
    std::vector<double> colX(columns, 0);
    for (size_t c = 0; c < columns; ++c) {
      width += gapBefore(c);
      colX[c] = width;
      width += colWidth[c];
    }
    Box grid;
    double y = 0;
    std::vector<double> baselines;
    double prevDescent = 0;
    for (size_t r = 0; r < cells.size(); ++r) {
      double asc = 0.7 * e, desc = 0.3 * e;
      for (const Box& cell : cells[r]) {
        asc = std::max(asc, cell.ascent);
        desc = std::max(desc, cell.descent);
      }
      // y is the row's baseline, the grid's top being 0. The minimum row extents of 0.7 and 0.3 em
      // keep plain rows evenly spaced: at em 20, 6 + 14 + 5 gives 25.
      y += r == 0 ? asc : std::max(prevDescent + asc + 0.25 * e, 1.2 * e);
      for (size_t c = 0; c < cells[r].size(); ++c) {
        const Box& cell = cells[r][c];
        double x = colX[c];
        bool right = name == "aligned" && c % 2 == 0;
        bool centre = name != "aligned" && name != "cases";
        if (right) x += colWidth[c] - cell.width;
        if (centre) x += (colWidth[c] - cell.width) / 2;
        place(grid, cell, x, y);
      }
      prevDescent = desc;
      baselines.push_back(y);
    }
    double height = y + prevDescent;
    // Centre the grid on the maths axis.
    double shift = -axis(style) - height / 2;
    Box inner;
    place(inner, grid, 0, shift);
    inner.width = width;
    inner.ascent = -shift;
    inner.descent = height + shift;
    std::string l, r;
    if (name == "pmatrix") l = "(", r = ")";
    if (name == "bmatrix") l = "[", r = "]";
    if (name == "Bmatrix" || name == "cases") l = "{";
    if (name == "Bmatrix") r = "}";
    if (name == "vmatrix") l = r = "|";
    if (name == "Vmatrix") l = r = "‖";
    // Names without fences, such as aligned, end here.
    if (l.empty() && r.empty()) return inner;
    if (name == "cases") {
      Box padded = inner;
      padded.width += 0.2 * e;
      Box out = fenced(padded, l, "", style);
      return out;
    }
    return fenced(inner, l, r, style);
  }

  double size_;
};

// The item's x and y are the top left corner of the sign. The stroke ends at the top right corner,
// where the bar laid out beside it begins.
void paintRadical(cairo_t* cr, const TexItem& it) {
  double w = it.w, h = it.h;
  cairo_save(cr);
  cairo_translate(cr, it.x, it.y);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, 0.05 * w, 0.62 * h);
  cairo_line_to(cr, 0.25 * w, 0.52 * h);
  cairo_line_to(cr, 0.5 * w, h);
  cairo_line_to(cr, w, 0);
  cairo_set_line_width(cr, std::max(1.0, 0.09 * w));
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

void TexBox::paint(cairo_t* cr, Point origin, Color color) const {
  cairo_save(cr);
  color.apply(cr);
  // The origin is the top left of the formula, while items count from the baseline.
  const double bx = origin.x, by = origin.y + ascent;
  for (const TexItem& it : items) {
    switch (it.kind) {
      case TexItem::Kind::glyphs: {
        const Run& r = runs().get(it.text, it.size, it.weight, it.italic);
        // Pango draws a layout from its top, so its baseline is taken off to put the glyphs on the
        // item's.
        cairo_move_to(cr, bx + it.x, by + it.y - r.baseline);
        pango_cairo_show_layout(cr, r.layout);
        break;
      }
      case TexItem::Kind::rule:
        cairo_rectangle(cr, bx + it.x, by + it.y, it.w, it.h);
        cairo_fill(cr);
        break;
      case TexItem::Kind::radical: {
        TexItem moved = it;
        moved.x += bx;
        moved.y += by;
        paintRadical(cr, moved);
        break;
      }
      case TexItem::Kind::delimiter: {
        const Run& r = runs().get(it.text, it.size, it.weight, it.italic);
        // Nothing to stretch, and the scales below would divide by zero.
        if (r.inkW <= 0 || r.inkH <= 0) break;
        double sx = it.w / r.inkW, sy = it.h / r.inkH;
        cairo_save(cr);
        // Moves the origin back by the scaled ink offset, so the ink itself fills the item's
        // rectangle: with ink starting at 1 and a scale of 1.4, the layout begins 1.4 to the left.
        cairo_translate(cr, bx + it.x - r.inkX * sx, by + it.y - r.inkY * sy);
        cairo_scale(cr, sx, sy);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, r.layout);
        cairo_restore(cr);
        break;
      }
    }
  }
  cairo_restore(cr);
}

// Gives nothing when the source is too long, does not parse or holds no nodes, so callers need
// another way to show it.
std::optional<TexBox> typeset(std::string_view source, const TextStyle& style, bool display) {
  // Counted in UTF-16 units, as lesson texts are.
  size_t units = 0;
  // Continuation bytes add nothing and a four-byte character counts as a surrogate pair: a
  // two-byte letter is 1 unit, a four-byte one 2.
  for (unsigned char c : source)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  if (units > kMaxSourceUnits) return std::nullopt;
  std::vector<Node> nodes;
  try {
    nodes = parseFormula(source);
  } catch (const ParseError&) {
    return std::nullopt;
  }
  if (nodes.empty()) return std::nullopt;
  double size = style.size > 0 ? style.size : 14;
  Box b = Layout(size).list(nodes, display ? 0 : 1);
  TexBox out;
  out.width = b.width;
  out.ascent = b.ascent;
  out.descent = b.descent;
  out.items = std::move(b.items);
  return out;
}

// A source that cannot be typeset is shown as it was written. Otherwise the layout is done once
// here, and the painter keeps it alive through the shared pointer for each repaint.
El mathFormula(MathFormulaProps p) {
  std::optional<TexBox> box = typeset(p.tex, p.style, p.display);
  if (!box) return text(p.tex, p.style);
  auto shared = std::make_shared<TexBox>(std::move(*box));
  Color color = p.style.color;
  return customPaint({.painter = [shared, color](cairo_t* cr, Size) { shared->paint(cr, {0, 0}, color); },
                      .size = shared->size()});
}

}  // namespace plumo::ui::tex
