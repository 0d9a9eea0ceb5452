/*
 * Renders a Markdown lesson as one column of elements. lessonMarkdown walks the parsed blocks in
 * order and builds an element by kind; gaps and rules go straight into the column, while the other
 * kinds meet at the end of the loop, where their trailing gap is added. Running text passes
 * through inlineText, and pictures, videos and formulas are handed to their own builders.
 */
#include "desk/content/lesson_markdown_view.h"

#include "desk/content/editor_js_view.h"
#include "desk/content/inline_text.h"
#include "desk/content/markdown_blocks.h"
#include "desk/content/video_card.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {

using ui::El;

namespace {

ui::TextStyle bodyStyle(const app::MockPalette& pal) {
  return {.family = "Inter, DejaVu Sans", .size = 15, .lineHeight = 1.55, .color = pal.ink};
}

// The dialect has to be named, because inlineRuns defaults to the editor one, which would also
// read "$$" and backslash brackets as formulas.
El inlineText(const std::string& text, const ui::TextStyle& style, const app::MockPalette& pal) {
  return inlineParagraph(inlineRuns(text, style, pal, InlineDialect::markdown), style);
}

// Levels of 1 and below share the largest size; from level 4 on, headings stay at 15.5, just above
// the body's 15.
double markdownHeadingSize(int level) { return level <= 1 ? 26 : level == 2 ? 21 : level == 3 ? 17.5 : 15.5; }

}  // namespace

El lessonMarkdown(LessonMarkdownProps p) {
  const app::MockPalette& pal = *p.palette;
  std::vector<El> column;
  ui::TextStyle body = bodyStyle(pal);
  for (const MdBlock& b : parseLessonMarkdown(p.markdown)) {
    El el;
    switch (b.kind) {
      // continue acts on the loop, not the switch. With break, the shared push below would add an
      // empty element and count gapAfter a second time.
      case MdKind::gap: column.push_back(ui::sized(NAN, b.gapAfter)); continue;
      case MdKind::rule:
        // The 1 high line is centred in 26, which leaves 12.5 above and below it; the block's
        // gapAfter is not used.
        column.push_back(ui::box({.height = 26, .alignment = ui::Alignment::center(),
                                  .child = ui::box({.height = 1, .decoration = {.color = pal.glassEdge}})}));
        continue;
      case MdKind::heading: {
        ui::TextStyle st{.family = "Inter, DejaVu Sans", .weight = 700, .size = markdownHeadingSize(b.level),
                         .letterSpacing = -0.5, .lineHeight = 1.12, .color = pal.ink};
        el = ui::padding({0, b.level <= 2 ? 14.0 : 8.0, 0, 0}, inlineText(b.text, st, pal));
        break;
      }
      case MdKind::paragraph: el = inlineText(b.text, body, pal); break;
      case MdKind::quote: {
        ui::TextStyle st = body;
        st.color = pal.inkMuted;
        // The bar has a width but no height of its own: the stretched cross axis makes it as tall
        // as the text beside it.
        el = ui::box({.decoration = {.color = pal.wash},
                      .child = ui::row({ui::box({.width = 3, .decoration = {.color = pal.accent}}),
                                        ui::expanded(ui::padding(ui::Insets::all(12), inlineText(b.text, st, pal)))},
                                       0, ui::MainAlign::start, ui::CrossAlign::stretch)});
        break;
      }
      case MdKind::list: {
        ui::TextStyle marker = body;
        marker.color = pal.accentDeep;
        marker.weight = 700;
        std::vector<El> rows;
        for (const MdListItem& item : b.items)
          rows.push_back(ui::row({ui::sized(28, NAN, ui::text(item.marker, marker)),
                                  ui::expanded(inlineText(item.text, body, pal))},
                                 4, ui::MainAlign::start, ui::CrossAlign::start));
        el = ui::column(std::move(rows), 4, ui::MainAlign::start, ui::CrossAlign::stretch);
        break;
      }
      case MdKind::code: {
        ui::TextStyle st{.family = "monospace, Noto Sans Tamil, Noto Sans Devanagari", .size = 13, .lineHeight = 1.5,
                         .color = 0xFFDDE1EC};
        // Code skips inlineText, so asterisks and dollar signs appear as typed. Long lines scroll
        // sideways instead of wrapping, and the fixed colours stay the same under every palette.
        el = ui::box({.padding = ui::Insets::all(14), .decoration = {.color = 0xFF1E2130, .radius = 10},
                      .child = ui::scrollView({.axis = ui::Axis::horizontal,
                                               .child = ui::richText({.text = b.text, .style = st, .ellipsis = false,
                                                                      .softWrap = false})})});
        break;
      }
      case MdKind::math: {
        ui::TextStyle st = body;
        st.size = 22;
        // The fallback is the body style, so source that cannot be typeset appears at 15 and not
        // at the formula's 22.
        el = ui::padding({0, 6, 0, 6}, ui::center(scaledMath(b.text, st, true, body)));
        break;
      }
      case MdKind::image: el = networkPicture(pal, b.url, b.text); break;
      case MdKind::video: el = videoCard({.palette = p.palette, .title = b.text, .url = b.url, .onPlay = p.onVideoPlay}); break;
    }
    column.push_back(ui::padding({0, 0, 0, b.gapAfter}, std::move(el)));
  }
  return ui::column(std::move(column), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
}

}  // namespace plumo::desk
