/*
 * Turns inline mark-up into styled paragraph runs, typesets formulas and opens tapped links. On a
 * memo miss, inlineRuns maps each piece from parseInline to one span and one link entry, so both
 * lists share their indexes. inlineParagraph relies on that pairing to lead a tap back to a target
 * for openLink. Runs and formula boxes are cached per thread, while scaledMath typesets a formula
 * that stands on its own.
 */
#include "desk/content/inline_text.h"

#include <memory>
#include <unordered_map>

#include "app/platform/method_channels.h"
#include "desk/content/patterns.h"
#include "desk/content/text_memo.h"
#include "ui/input.h"
#include "ui/paint.h"
#include "ui/tex/tex.h"

namespace plumo::desk {

namespace {

// Lessons are rebuilt often with the same formulas: handing back the same inline box for the same
// source, size and colour also lets the paragraph keep its laid-out text. None: not typeset.
std::shared_ptr<ui::InlineBox> formulaBox(const std::string& tex, double size, ui::Color color) {
  thread_local auto* boxes = new std::unordered_map<std::string, std::shared_ptr<ui::InlineBox>>;
  // The separators keep the fields apart. Without them "x1" at size 6 and "x" at size 16 would
  // both give "x16.000000" and share a box.
  std::string key = tex;
  key += '\x1f';
  key += std::to_string(size);
  key += '\x1f';
  key += std::to_string(color.argb);
  if (auto it = boxes->find(key); it != boxes->end()) return it->second;
  // A full cache is emptied as a whole. Boxes still used by a paragraph live on through their
  // shared pointers.
  if (boxes->size() >= 2048) boxes->clear();
  std::shared_ptr<ui::InlineBox> made;
  ui::TextStyle fs;
  fs.size = size;
  if (auto box = ui::tex::typeset(tex, fs, false)) {
    auto shared = std::make_shared<ui::tex::TexBox>(std::move(*box));
    // The colour is fixed inside the paint closure, which is why it belongs in the key. The
    // closure also shares ownership of the typeset formula, so it can be drawn after the cache is
    // cleared.
    made = std::make_shared<ui::InlineBox>(ui::InlineBox{
        .size = shared->size(),
        .baseline = shared->baseline(),
        .align = ui::InlineBox::Align::middle,
        .paint = [shared, color](cairo_t* cr) { shared->paint(cr, {0, 0}, color); }});
  }
  // A failed formula is stored as null too, so it is not typeset again on each rebuild.
  return boxes->emplace(std::move(key), std::move(made)).first->second;
}

InlineRuns inlineRunsNow(std::string_view text, const ui::TextStyle& style, const app::MockPalette& palette,
                         InlineDialect dialect) {
  InlineRuns out;
  const double base = style.size > 0 ? style.size : 15;
  for (const InlinePiece& p : parseInline(text, dialect)) {
    ui::TextSpan span{.text = p.text};
    std::string link;
    switch (p.kind) {
      case InlineKind::plain: break;
      case InlineKind::bold: span.weight = 700; break;
      case InlineKind::italic: span.italic = true; break;
      case InlineKind::code:
        span.family = "monospace";
        span.background = palette.inkMuted.withOpacity(0.14);
        break;
      case InlineKind::link:
        span.color = palette.accentDeep;
        span.underline = true;
        link = p.target;
        break;
      case InlineKind::displayMath:
      case InlineKind::inlineMath: {
        // At a base of 16 a display formula gets 19 and an inline one 17; a style without a size
        // starts from 15 and gives 18 and 16.
        span.size = base + (p.kind == InlineKind::displayMath ? 3 : 1);
        span.inlineBox = formulaBox(p.text, *span.size, style.color);
        if (!span.inlineBox) span.size.reset();  // the raw source in the surrounding style
        break;
      }
    }
    out.spans.push_back(std::move(span));
    out.links.push_back(std::move(link));
  }
  return out;
}

}  // namespace

InlineRuns inlineRuns(std::string_view text, const ui::TextStyle& style, const app::MockPalette& palette,
                      InlineDialect dialect) {
  // The runs depend on the text, the dialect, the base size and colour and two palette roles.
  struct Tail {
    // Copied into the key as 24 raw bytes, four times 4 plus 8. Whatever else inlineRunsNow comes
    // to read from the style or palette must be added here, or the memo would return runs built
    // for other values.
    uint32_t color, inkMuted, accentDeep, dialect;
    double size;
  } tail{style.color.argb, palette.inkMuted.argb, palette.accentDeep.argb, uint32_t(dialect), style.size};
  static_assert(sizeof(Tail) == 4 * sizeof(uint32_t) + sizeof(double), "no padding bytes in the key");
  std::string key;
  key.reserve(text.size() + sizeof tail);
  key.append(reinterpret_cast<const char*>(&tail), sizeof tail);  // fixed width first: no text can mimic it
  key.append(text);
  thread_local TextMemo<InlineRuns> memo;
  return memo.get(key, [&] { return inlineRunsNow(text, style, palette, dialect); });
}

std::vector<ui::TextSpan> editorInlineSpans(std::string_view text, const ui::TextStyle& style,
                                            const app::MockPalette& palette, InlineDialect dialect) {
  return inlineRuns(text, style, palette, dialect).spans;
}

void openLink(const std::string& target) {
  std::string lower;
  // Only ASCII letters are folded, and only for the scheme test: an upper-case scheme passes, and
  // the target is sent on with its own spelling.
  for (char c : target) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return;
  // The launcher's answer is not shown: a link that cannot open does nothing.
  app::MethodChannels::instance().invoke("plumo/url_launcher", "launch", {{"url", target}});
}

ui::El inlineParagraph(InlineRuns runs, ui::TextStyle style, ui::TextAlign align) {
  ui::TextProps props{.spans = std::move(runs.spans), .style = std::move(style), .align = align};
  bool hasLinks = false;
  for (const std::string& l : runs.links) hasLinks |= !l.empty();
  if (!hasLinks) return ui::richText(std::move(props));
  // Taps find their run by laying the paragraph out again at the width it was painted at.
  auto width = std::make_shared<double>(0);
  // This copy must be taken before props is moved into the painted child below, since the tap
  // handler needs the same spans later.
  auto shared = std::make_shared<ui::TextProps>(props);
  auto links = std::make_shared<std::vector<std::string>>(std::move(runs.links));
  // The painter draws nothing itself; it only records the painted width for the tap handler.
  ui::El paragraph = ui::customPaint({.painter = [width](cairo_t*, ui::Size s) { *width = s.width; },
                                      .child = ui::richText(std::move(props))});
  return ui::gestures({.onTap =
                           [width, shared, links](ui::Point p) {
                             // Until a first paint the width is 0, and 1e9 lays the text out
                             // practically without wrapping.
                             ui::TextLayout layout(*shared, *width > 0 ? *width : 1e9);
                             int byte = layout.indexAt(p);
                             size_t at = 0;
                             for (size_t i = 0; i < shared->spans.size(); ++i) {
                               const ui::TextSpan& sp = shared->spans[i];
                               // Offsets run over all spans in a row, and an inline box takes
                               // three bytes whatever the length of its source. With "ab", a
                               // formula and the link "cd", the spans cover 0-1, 2-4 and 5-6, so
                               // byte 5 opens the link.
                               size_t len = sp.inlineBox ? 3 : sp.text.size();
                               if (static_cast<size_t>(byte) >= at && static_cast<size_t>(byte) < at + len) {
                                 if (!(*links)[i].empty()) openLink((*links)[i]);
                                 return;
                               }
                               at += len;
                             }
                           },
                       .child = std::move(paragraph)});
}

ui::El editorInlineText(EditorInlineTextProps p) {
  // The HTML has to become mark-up first, because the inline patterns know no tags.
  return inlineParagraph(inlineRuns(htmlToMd(std::string_view(p.text)), p.style, *p.palette), p.style, p.textAlign);
}

ui::El scaledMath(std::string tex, ui::TextStyle style, bool display, std::optional<ui::TextStyle> fallback) {
  std::optional<ui::tex::TexBox> box = ui::tex::typeset(tex, style, display);
  if (!box) return ui::text(std::move(tex), fallback.value_or(std::move(style)));
  auto shared = std::make_shared<ui::tex::TexBox>(std::move(*box));
  ui::Color color = style.color;
  return ui::customPaint({.painter =
                              [shared, color](cairo_t* cr, ui::Size s) {
                                ui::Size natural = shared->size();
                                // A formula 300 wide in a width of 200 gets k = 2/3. If it is 60
                                // high in a height of 60, it is drawn 40 high and moved down by
                                // 10. The shift comes before the scaling, so it is in unscaled
                                // units. The test for a positive width also keeps the division
                                // away from zero.
                                double k = natural.width > s.width && natural.width > 0 ? s.width / natural.width : 1;
                                cairo_translate(cr, 0, (s.height - natural.height * k) / 2);
                                cairo_scale(cr, k, k);
                                shared->paint(cr, {0, 0}, color);
                              },
                          .size = shared->size()});
}

}  // namespace plumo::desk
