/*
 * Turns text descriptions into Pango layouts, measures and paints them, and converts between
 * points, byte indexes and UTF-16 units. A TextNode asks a shared cache for a TextLayout at the
 * constraint's maximum width, then measures and paints from it. A new description drops the node's
 * layout only when something that shapes the paragraph differs, so colour and selection changes
 * cost just a repaint. Positions inside a layout are UTF-8 byte offsets unless a method name says
 * UTF-16.
 */
#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>

#include "ui/props_element.h"

namespace plumo::ui {

// Built on the first call and kept for the life of the process. With metric hinting off, advances
// are not rounded to whole pixels, so measured widths do not jump with the hinting of a target
// surface.
PangoContext* textContext() {
  static PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, fo);
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(c, 96);
    return c;
  }();
  return ctx;
}

namespace {

// Pango counts in 1/1024 of a pixel: 1.5 px gives 1536.
int pu(double px) { return static_cast<int>(std::lround(px * PANGO_SCALE)); }

// The range is [start, end) in bytes of the layout's text. The list takes ownership of the
// attribute, so callers must not free it or insert it twice.
void addAttr(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

void colorAttr(PangoAttrList* list, Color c, size_t s, size_t e) {
  auto ch = [](double v) { return static_cast<guint16>(std::lround(v * 65535)); };
  addAttr(list, pango_attr_foreground_new(ch(c.r()), ch(c.g()), ch(c.b())), s, e);
  // Channels run 0..1 here and 0..65535 in Pango, so 0.5 becomes 32768. Pango's renderer reads
  // alpha 0 as "not set", which would paint a fully transparent colour opaque; the floor of 1
  // keeps it invisible.
  addAttr(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, ch(c.a()))), s, e);
}

void backgroundAttr(PangoAttrList* list, Color c, size_t s, size_t e) {
  auto ch = [](double v) { return static_cast<guint16>(std::lround(v * 65535)); };
  addAttr(list, pango_attr_background_new(ch(c.r()), ch(c.g()), ch(c.b())), s, e);
  addAttr(list, pango_attr_background_alpha_new(std::max<guint16>(1, ch(c.a()))), s, e);
}

}  // namespace

TextLayout::TextLayout(const TextProps& p, double maxWidth) : layout_(pango_layout_new(textContext())) {
  const TextStyle& st = p.style;
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, st.family.c_str());
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(std::clamp(st.weight, 100, 1000)));
  pango_font_description_set_style(fd, st.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size is in pixels, so the context's 96 dpi does not scale it: 14 gives 14336
  // units.
  pango_font_description_set_absolute_size(fd, st.size * PANGO_SCALE);
  pango_layout_set_font_description(layout_, fd);
  pango_font_description_free(fd);

  std::string all;
  PangoAttrList* attrs = pango_attr_list_new();
  if (p.spans.empty()) {
    all = p.text;
  } else {
    for (const TextSpan& sp : p.spans) {
      // Each span's attributes cover the bytes it appends. After "ab" (0 to 2), a span "é" covers
      // 2 to 4, because the range counts bytes and not characters.
      size_t s = all.size();
      all += sp.inlineBox ? kObjectReplacement : sp.text;
      size_t e = all.size();
      if (sp.inlineBox) addInlineBoxAttr(attrs, sp.inlineBox, s, e, sp.size.value_or(st.size));
      if (sp.color) colorAttr(attrs, *sp.color, s, e);
      if (sp.weight) addAttr(attrs, pango_attr_weight_new(static_cast<PangoWeight>(*sp.weight)), s, e);
      if (sp.italic) addAttr(attrs, pango_attr_style_new(*sp.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL), s, e);
      if (sp.size) addAttr(attrs, pango_attr_size_new_absolute(pu(*sp.size)), s, e);
      if (sp.family) addAttr(attrs, pango_attr_family_new(sp.family->c_str()), s, e);
      if (sp.underline) addAttr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s, e);
      if (sp.background) backgroundAttr(attrs, *sp.background, s, e);
    }
  }
  size_t n = all.size();
  if (st.letterSpacing != 0) addAttr(attrs, pango_attr_letter_spacing_new(pu(st.letterSpacing)), 0, n);
  if (st.lineHeight > 0) addAttr(attrs, pango_attr_line_height_new(st.lineHeight), 0, n);
  if (st.tabularFigures) addAttr(attrs, pango_attr_font_features_new("tnum 1"), 0, n);
  if (st.underline) addAttr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, n);
  if (st.strikethrough) addAttr(attrs, pango_attr_strikethrough_new(TRUE), 0, n);
  pango_layout_set_text(layout_, all.c_str(), static_cast<int>(n));
  // The layout keeps its own reference to the list, so the one held here is dropped right after.
  pango_layout_set_attributes(layout_, attrs);
  pango_attr_list_unref(attrs);

  // An infinite width leaves Pango's default of -1, which means no wrapping. A negative finite
  // width is raised to 0, or Pango would take it as unset too.
  if (std::isfinite(maxWidth)) pango_layout_set_width(layout_, pu(std::max(0.0, maxWidth)));
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  if (!p.softWrap && p.ellipsis) pango_layout_set_height(layout_, -1);
  // A negative Pango height counts lines instead of units: maxLines 3 gives -3. It comes second so
  // that it replaces the -1 of the unwrapped case.
  if (p.maxLines > 0) pango_layout_set_height(layout_, -p.maxLines);
  // Ellipsizing needs a width to cut at, so an unbounded paragraph is left whole.
  if (p.ellipsis && (p.maxLines > 0 || !p.softWrap) && std::isfinite(maxWidth))
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout_, p.align == TextAlign::center ? PANGO_ALIGN_CENTER
                                      : p.align == TextAlign::right ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
  pango_layout_get_extents(layout_, &ink_, &logical_);
}

TextLayout::~TextLayout() { g_object_unref(layout_); }

Size TextLayout::size() const {
  double w = double(logical_.width) / PANGO_SCALE;
  // Centred and right-aligned lines are placed within the full layout width, so that width is
  // reported instead of the text's own: "Hi" centred in 200 px is 200 wide. Left-aligned text
  // reports its own extent, rounded up, so 40.2 becomes 41.
  if (pango_layout_get_width(layout_) >= 0 && pango_layout_get_alignment(layout_) != PANGO_ALIGN_LEFT)
    w = double(pango_layout_get_width(layout_)) / PANGO_SCALE;
  return {std::ceil(w), std::ceil(double(logical_.height) / PANGO_SCALE)};
}

// Ink can reach outside the logical box, as with an italic overhang, and the logical box can be
// larger than the ink, as with spaces, so both are needed to cover what is drawn.
Bounds TextLayout::paintBounds() const {
  auto of = [](const PangoRectangle& r) {
    return Bounds::of({double(r.x) / PANGO_SCALE, double(r.y) / PANGO_SCALE, double(r.width) / PANGO_SCALE,
                       double(r.height) / PANGO_SCALE});
  };
  return of(ink_).united(of(logical_));
}

int TextLayout::lineCount() const { return pango_layout_get_line_count(layout_); }
bool TextLayout::ellipsized() const { return pango_layout_is_ellipsized(layout_); }
double TextLayout::baseline() const { return double(pango_layout_get_baseline(layout_)) / PANGO_SCALE; }

// Walks whole characters, counting two units for those above U+FFFF. In "a😀b" unit 3 gives byte 5;
// unit 2, inside the pair, also gives 5, since a character is never split. A unit past the end
// gives the text's length.
int TextLayout::byteOfUtf16(int unit) const {
  const char* txt = pango_layout_get_text(layout_);
  const char* end = txt + strlen(txt);
  const char* at = txt;
  for (int u = 0; u < unit && at < end; at = g_utf8_next_char(at)) u += g_utf8_get_char(at) > 0xFFFF ? 2 : 1;
  return int(at - txt);
}

// The reverse walk: byte 5 of "a😀b" gives 3 units. A byte inside a character counts that whole
// character.
int TextLayout::utf16OfByte(int byte) const {
  const char* txt = pango_layout_get_text(layout_);
  int units = 0;
  for (const char* at = txt; *at && at - txt < byte; at = g_utf8_next_char(at)) units += g_utf8_get_char(at) > 0xFFFF ? 2 : 1;
  return units;
}

int TextLayout::indexAt(Point p) const {
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout_, pu(p.x), pu(p.y), &index, &trailing);
  const char* txt = pango_layout_get_text(layout_);
  // Pango returns the character under the point and how many characters to step to reach its
  // trailing edge. A hit on the right half of a two-byte "é" at byte 4 gives index 4 and trailing
  // 1, hence 6.
  for (int i = 0; i < trailing; ++i) index = int(g_utf8_next_char(txt + index) - txt);
  return index;
}

Rect TextLayout::caretRect(int index) const {
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout_, index, &strong, nullptr);
  return {double(strong.x) / PANGO_SCALE, double(strong.y) / PANGO_SCALE, 1, double(strong.height) / PANGO_SCALE};
}

// Gives rectangles line by line, with the ends accepted in either order. A line can yield several,
// because a byte range in mixed left-to-right and right-to-left text may be split on screen.
std::vector<Rect> TextLayout::selectionRects(int from, int to) const {
  std::vector<Rect> out;
  if (from > to) std::swap(from, to);
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    int y0 = 0, y1 = 0;
    // The y range divides the layout's height between its lines, so selected neighbouring lines
    // meet without a gap.
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    PangoRectangle lineRect;
    pango_layout_iter_get_line_extents(it, nullptr, &lineRect);
    int* ranges = nullptr;
    int count = 0;
    // Clips the selection to this line: bytes 3 to 12 on a line holding 10 to 15 leave 10 to 12.
    // An empty result skips the line.
    int s = std::max(from, line->start_index), e = std::min(to, line->start_index + line->length);
    if (s < e) {
      pango_layout_line_get_x_ranges(line, s, e, &ranges, &count);
      for (int i = 0; i < count; ++i) {
        double x0 = double(ranges[2 * i]) / PANGO_SCALE, x1 = double(ranges[2 * i + 1]) / PANGO_SCALE;
        out.push_back({x0, double(y0) / PANGO_SCALE, x1 - x0, double(y1 - y0) / PANGO_SCALE});
      }
      g_free(ranges);
    }
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

// Draws from the origin of the current cairo transform. The colour is only the default source;
// spans with their own foreground attribute override it.
void TextLayout::paint(cairo_t* cr, Color color) const {
  color.apply(cr);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout_);
}

namespace {

// Inline boxes compare by pointer, so a new box object with equal contents still forces a new
// layout.
bool sameSpans(const TextSpan& a, const TextSpan& b) {
  return a.text == b.text && a.color == b.color && a.weight == b.weight && a.italic == b.italic && a.size == b.size &&
         a.family == b.family && a.underline == b.underline && a.background == b.background &&
         a.inlineBox == b.inlineBox;
}

// Whether two descriptions give the same Pango layout (the paint colour and selection do not
// take part), so a rebuild with equal text keeps the laid-out paragraph.
bool sameLayout(const TextProps& a, const TextProps& b) {
  const TextStyle &x = a.style, &y = b.style;
  if (!(a.text == b.text && a.maxLines == b.maxLines && a.ellipsis == b.ellipsis && a.softWrap == b.softWrap &&
        a.align == b.align && x.family == y.family && x.weight == y.weight && x.italic == y.italic &&
        x.size == y.size && x.letterSpacing == y.letterSpacing && x.lineHeight == y.lineHeight &&
        x.tabularFigures == y.tabularFigures && x.underline == y.underline && x.strikethrough == y.strikethrough &&
        a.spans.size() == b.spans.size()))
    return false;
  // Equal span counts were checked above, so the index is in range for both.
  for (size_t i = 0; i < a.spans.size(); ++i)
    if (!sameSpans(a.spans[i], b.spans[i])) return false;
  return true;
}

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
template <class T>
size_t mixOpt(size_t h, const std::optional<T>& v) {
  // An unset field still mixes in a constant, so it takes its place in the sequence. Should a set
  // value hash to the same number, sameLayout tells the two apart.
  return v ? mix(h, std::hash<T>{}(*v)) : mix(h, 0x51ed27);
}

// Over the same fields as sameLayout.
size_t layoutHash(const TextProps& p, double width) {
  const TextStyle& st = p.style;
  size_t h = std::hash<std::string>{}(p.text);
  for (size_t v : {std::hash<double>{}(width), size_t(p.maxLines), size_t(p.ellipsis), size_t(p.softWrap),
                   size_t(p.align), std::hash<std::string>{}(st.family), size_t(st.weight), size_t(st.italic),
                   std::hash<double>{}(st.size), std::hash<double>{}(st.letterSpacing),
                   std::hash<double>{}(st.lineHeight), size_t(st.tabularFigures), size_t(st.underline),
                   size_t(st.strikethrough)})
    h = mix(h, v);
  // Inline boxes are left out of the hash; spans that differ only there collide and are separated
  // by sameLayout.
  for (const TextSpan& sp : p.spans) {
    h = mix(h, std::hash<std::string>{}(sp.text));
    h = mix(h, sp.color ? sp.color->argb : 0x51ed27);
    h = mixOpt(mixOpt(mixOpt(mixOpt(h, sp.weight), sp.italic), sp.size), sp.family);
    h = mix(h, sp.underline);
    h = mix(h, sp.background ? sp.background->argb : 0x51ed27);
  }
  return h;
}

// Laid-out paragraphs shared between text nodes, least recently used dropped first: a rebuild
// that brings back a short text already laid out at the same width (a count flipping back, a
// list row scrolled in again) takes the layout instead of shaping it anew. Layouts never change
// once made, and the paragraph colour is applied when painting, so sharing is safe.
class LayoutCache {
 public:
  // Looks up by hash, then confirms width and fields, since different paragraphs may share a hash.
  // A hit moves to the front; a miss is laid out and stored, and may push out the oldest entry.
  // Texts above 256 bytes, spans included, bypass the cache.
  std::shared_ptr<const TextLayout> get(const TextProps& p, double width) {
    size_t textBytes = p.text.size();
    for (const TextSpan& sp : p.spans) textBytes += sp.text.size();
    if (textBytes > kMaxTextBytes) return std::make_shared<const TextLayout>(p, width);
    size_t h = layoutHash(p, width);
    auto [from, to] = index_.equal_range(h);
    for (auto it = from; it != to; ++it) {
      Entry& e = *it->second;
      if (e.width == width && sameLayout(e.props, p)) {
        // Splicing relinks the list node without invalidating iterators, so the one stored in
        // index_ stays good.
        lru_.splice(lru_.begin(), lru_, it->second);
        return e.layout;
      }
    }
    auto layout = std::make_shared<const TextLayout>(p, width);
    lru_.push_front({h, p, width, layout});
    index_.emplace(h, lru_.begin());
    if (lru_.size() > kCapacity) {
      // The index entry must go before the list node it points to. Several entries can share the
      // hash, so the one whose iterator is the last node is searched for. Nodes still holding the
      // dropped layout keep it alive through their shared pointer.
      auto [a, b] = index_.equal_range(lru_.back().hash);
      for (auto it = a; it != b; ++it)
        if (it->second == std::prev(lru_.end())) {
          index_.erase(it);
          break;
        }
      lru_.pop_back();
    }
    return layout;
  }

 private:
  static constexpr size_t kCapacity = 512;
  static constexpr size_t kMaxTextBytes = 256;  // long paragraphs rarely repeat; they stay with their node
  struct Entry {
    // Kept so that eviction can find the index entry without hashing the props again.
    size_t hash;
    TextProps props;
    double width;
    std::shared_ptr<const TextLayout> layout;
  };
  std::list<Entry> lru_;  // most recently used first
  std::unordered_multimap<size_t, std::list<Entry>::iterator> index_;
};

LayoutCache& layoutCache() {
  static auto* cache = new LayoutCache;  // never destroyed, like the Pango context its layouts use
  return *cache;
}

class TextNode : public Node {
 public:
  const TextProps& p() const { return propsOf<TextProps>(*this); }
  void update(El e) override {
    // Holds the old element alive past Node::update, which puts the new one in place; p() then
    // reads the new props for the comparison.
    El old = element;
    Node::update(std::move(e));
    if (!sameLayout(static_cast<const PropsElement<TextProps, TextNode>&>(*old).props, p())) layout_.reset();
  }
  Size layout(const Constraints& c) override {
    // A kept layout serves again only at the same maximum width, because wrapping and alignment
    // depend on it.
    if (!layout_ || width_ != c.maxWidth) {
      layout_ = layoutCache().get(p(), c.maxWidth);
      width_ = c.maxWidth;
    }
    return c.constrain(layout_->size());
  }
  Bounds measurePaintExtent() const override {
    if (!layout_) return {};
    Bounds b = layout_->paintBounds();
    if (p().selection)
      for (Rect r : layout_->selectionRects(p().selection->first, p().selection->second)) b = b.united(Bounds::of(r));
    return b;
  }
  void paint(cairo_t* cr) override {
    if (!layout_) return;
    if (p().selection) {
      p().selectionColor.apply(cr);
      for (Rect r : layout_->selectionRects(p().selection->first, p().selection->second))
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      // One fill for all rectangles, so a translucent selection colour is not blended twice where
      // they touch or overlap. It runs before the text, which stays on top.
      cairo_fill(cr);
    }
    layout_->paint(cr, p().style.color);
  }
  // Spans replace the plain text as the label, and an inline box contributes its `text` rather
  // than U+FFFC. An empty role adds no semantic node.
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    std::string label = p().text;
    if (!p().spans.empty()) {
      label.clear();
      for (auto& s : p().spans) label += s.text;
    }
    if (!p().semanticRole.empty())
      out.push_back({p().semanticRole, std::move(label), {origin.x, origin.y, size.width, size.height}, {}, 0, 0, this});
  }
  const TextLayout* laidOut() const { return layout_.get(); }
  const std::shared_ptr<const TextLayout>& laidOutShared() const { return layout_; }

 private:
  std::shared_ptr<const TextLayout> layout_;
  double width_ = -1;
};

}  // namespace

El text(std::string s, TextStyle style) {
  return makeElement<TextProps, TextNode>(TextProps{.text = std::move(s), .style = std::move(style)});
}
El richText(TextProps p) { return makeElement<TextProps, TextNode>(std::move(p)); }

// Rebuilds the string the way the TextLayout constructor does, with three bytes for an inline box,
// so byte indexes from the layout fit it.
std::optional<LaidOutText> laidOutTextOf(const Node& node) {
  const auto* t = dynamic_cast<const TextNode*>(&node);
  if (t == nullptr || t->laidOutShared() == nullptr) return std::nullopt;
  LaidOutText out{t->laidOutShared(), {}};
  if (t->p().spans.empty()) {
    out.text = t->p().text;
  } else {
    for (const auto& s : t->p().spans) out.text += s.inlineBox ? std::string("\xEF\xBF\xBC") : s.text;
  }
  return out;
}

}  // namespace plumo::ui
