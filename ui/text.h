// Text through Pango: styles, rich spans, wrapping, max lines with an ellipsis, measuring,
// hit-testing positions and painting a selection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "ui/element.h"
#include "ui/inline_box.h"

namespace plumo::ui {

struct TextStyle {
  std::string family = "Sans";  // a comma-separated list is tried in order (fallbacks)
  int weight = 400;             // 100..900
  bool italic = false;
  double size = 14;          // logical pixels
  double letterSpacing = 0;  // logical pixels added between letters
  double lineHeight = 0;     // multiple of the font's line height; 0: the font's own
  Color color = 0xFF000000;
  bool tabularFigures = false;
  bool underline = false;
  bool strikethrough = false;  // a line through the whole paragraph
};

// One run of rich text; fields left unset take the paragraph style.
struct TextSpan {
  std::string text{};
  std::optional<Color> color{};
  std::optional<int> weight{};
  std::optional<bool> italic{};
  std::optional<double> size{};
  std::optional<std::string> family{};
  bool underline = false;
  std::optional<Color> background{};  // painted behind the run's glyphs
  // Laid out as one U+FFFC the box's size (`text` stays the run's semantic label).
  std::shared_ptr<const InlineBox> inlineBox{};
};

enum class TextAlign { left, center, right };

struct TextProps {
  std::string text{};              // used when spans is empty
  std::vector<TextSpan> spans{};   // rich text
  TextStyle style{};
  int maxLines = 0;     // 0: unlimited
  bool ellipsis = true;  // with maxLines (or softWrap off): end with "…"
  bool softWrap = true;
  TextAlign align = TextAlign::left;
  // Byte range [first, second) painted as selected.
  std::optional<std::pair<int, int>> selection{};
  Color selectionColor = 0x663390FF;
  std::string semanticRole = "text";
};
El text(std::string s, TextStyle style = {});
El richText(TextProps p);

// A laid-out paragraph, usable outside the tree for measuring.
class TextLayout {
 public:
  TextLayout(const TextProps& p, double maxWidth);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  Size size() const;
  int lineCount() const;
  bool ellipsized() const;
  // The byte index of the character boundary nearest to `p`.
  int indexAt(Point p) const;
  Rect caretRect(int index) const;
  std::vector<Rect> selectionRects(int from, int to) const;
  void paint(cairo_t* cr, Color color) const;
  double baseline() const;
  // Where paint() may draw: the ink and logical rectangles together.
  Bounds paintBounds() const;
  // Lesson texts count UTF-16 code units; Pango counts bytes.
  int byteOfUtf16(int unit) const;
  int utf16OfByte(int byte) const;

 private:
  PangoLayout* layout_{};
  PangoRectangle ink_{}, logical_{};  // measured once: the layout never changes after construction
};

// A text node's layout and the text it lays out (an inline box as U+FFFC), for code that maps
// positions in displayed text; none for other nodes and before the first layout.
struct LaidOutText {
  std::shared_ptr<const TextLayout> layout;
  std::string text;
};
std::optional<LaidOutText> laidOutTextOf(const Node& node);

// The process-wide Pango context used for layout (fixed font options so sizes do not depend
// on the surface that paints).
PangoContext* textContext();

}  // namespace plumo::ui
