/*
 * Turns character ranges in laid-out text into geometry, and tidies ranges so that they cover
 * whole words. firstParagraphIn() finds a paragraph in a node tree and wraps its layout; the box
 * functions then query that wrapper for a range, as one union or as one box per line. Ranges count
 * UTF-16 units while the layout counts UTF-8 bytes, so TextLayoutParagraph converts at the border
 * in both directions. The stroke helpers measure drawn points and reject boxes too narrow to match
 * a stroke.
 */
#include "desk/text/span_anchors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/element.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

int wordStart(std::u16string_view t, int i) {
  while (i > 0 && !isBlank(t[i - 1])) --i;
  return i;
}
int wordEnd(std::u16string_view t, int i) {
  int n = static_cast<int>(t.size());
  while (i < n && !isBlank(t[i])) ++i;
  return i;
}

}  // namespace

std::string utf8Of(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written below as F0 9F 98 80. The extra increment skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate half without its partner has no valid UTF-8 form, so it becomes the
      // replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<app::Rect> TextLayoutParagraph::selectionBoxes(int from, int to) const {
  std::vector<app::Rect> out;
  for (const ui::Rect& r : layout_->selectionRects(layout_->byteOfUtf16(from), layout_->byteOfUtf16(to)))
    out.push_back({r.x, r.y, r.right(), r.bottom()});
  return out;
}

int TextLayoutParagraph::positionAt(ui::Point p) const { return layout_->utf16OfByte(layout_->indexAt(p)); }

// Moves each end that falls inside a word to one of that word's edges, then trims blanks. In
// "hello world", 2..9 becomes 0..11, while 3..8 covers too little of either word and collapses to
// the empty range 6..6. An empty text or a range with start >= end comes back unchanged, not even
// clamped.
TextRange snapSpanToWords(std::u16string_view text, int start, int end) {
  if (text.empty() || start >= end) return {start, end};
  const int n = static_cast<int>(text.size());
  start = std::clamp(start, 0, n);
  end = std::clamp(end, start, n);
  if (start > 0 && start < n && !isBlank(text[start]) && !isBlank(text[start - 1])) {
    int ws = wordStart(text, start), we = wordEnd(text, start);
    // The word is kept only if more than half of it lies after the start; exactly half drops it.
    // The end below applies the same test to the part before it.
    start = 2 * (we - start) > we - ws ? ws : we;
  }
  if (end > 0 && end < n && !isBlank(text[end - 1]) && !isBlank(text[end])) {
    int ws = wordStart(text, end), we = wordEnd(text, end);
    end = 2 * (end - ws) > we - ws ? we : ws;
  }
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  if (end < start) end = start;
  return {start, end};
}

// With no points the result is inverted, its left at infinity and its right at the lowest finite
// value, so callers must not treat it as a real area.
app::Rect strokeBounds(const std::vector<app::SP>& points) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double low = -std::numeric_limits<double>::max();
  app::Rect r{inf, inf, low, low};
  for (const app::SP& p : points) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

bool spanIsPlausible(const std::optional<app::Rect>& box, double strokeWidth) {
  if (!box) return false;
  double w = box->right - box->left;
  // Written as a negated comparison so that a NaN width is refused too.
  if (!(w > 1)) return false;
  // Strokes of width 8 or more also need a box in proportion: at width 20 the limit is about 7, so
  // a box 6 wide fails and one 8 wide passes.
  if (strokeWidth >= 8 && w < 0.35 * strokeWidth) return false;
  return true;
}

std::optional<app::Rect> selectionBoxUnion(const LaidOutParagraph& paragraph, int a, int b) {
  auto boxes = paragraph.selectionBoxes(std::min(a, b), std::max(a, b));
  if (boxes.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  app::Rect u{inf, inf, -inf, -inf};
  // Non-finite edges are skipped one by one, so a bad edge doesn't discard the box's other three.
  // If no box has a finite value for an edge, that edge stays infinite in the result.
  for (const app::Rect& r : boxes) {
    if (std::isfinite(r.left)) u.left = std::min(u.left, r.left);
    if (std::isfinite(r.top)) u.top = std::min(u.top, r.top);
    if (std::isfinite(r.right)) u.right = std::max(u.right, r.right);
    if (std::isfinite(r.bottom)) u.bottom = std::max(u.bottom, r.bottom);
  }
  return u;
}

std::vector<app::Rect> selectionLineBoxes(const LaidOutParagraph& paragraph, int a, int b) {
  std::vector<app::Rect> lines;
  for (const app::Rect& r : paragraph.selectionBoxes(std::min(a, b), std::max(a, b))) {
    double h = r.bottom - r.top;
    if (!(r.right - r.left > 0) || !(h > 0)) continue;
    bool merged = false;
    for (app::Rect& line : lines) {
      double lh = line.bottom - line.top;
      double dc = std::abs((line.top + line.bottom) / 2 - (r.top + r.bottom) / 2);
      // Boxes share a line when their vertical centres are closer than half the smaller height.
      // Boxes spanning 0..20 and 4..16 both centre on 10 and merge; one at 20..40 centres on 30,
      // which is 20 away against a limit of 10, and starts a new line.
      if (dc < std::min(lh, h) / 2) {
        line = {std::min(line.left, r.left), std::min(line.top, r.top), std::max(line.right, r.right),
                std::max(line.bottom, r.bottom)};
        merged = true;
        break;
      }
    }
    if (!merged) lines.push_back(r);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const app::Rect& x, const app::Rect& y) { return x.top < y.top; });
  return lines;
}

// Searches depth first, testing a node before its children, and stops at the first laid-out text.
// The returned node is a plain pointer into the tree, so it is valid only while that tree lives.
std::optional<FoundParagraph> firstParagraphIn(const ui::Node* node) {
  if (node == nullptr) return std::nullopt;
  if (auto t = ui::laidOutTextOf(*node)) {
    // Keeps a share of the layout for as long as the paragraph exists. The base is initialised
    // before `keep`, so `*l` is read before `l` is moved from.
    struct Owning : TextLayoutParagraph {
      Owning(std::shared_ptr<const ui::TextLayout> l, std::u16string s)
          : TextLayoutParagraph(*l, std::move(s)), keep(std::move(l)) {}
      std::shared_ptr<const ui::TextLayout> keep;
    };
    FoundParagraph f;
    f.node = node;
    f.paragraph = std::make_unique<Owning>(t->layout, app::utf16(t->text));
    return f;
  }
  for (const auto& child : node->children)
    if (auto f = firstParagraphIn(child.get())) return f;
  return std::nullopt;
}

}  // namespace plumo::desk
