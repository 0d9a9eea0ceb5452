// Lesson inline mark-up rendered: styled runs, links, and formulas typeset in the paragraph.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screens/palette.h"
#include "desk/content/inline_markup.h"
#include "ui/element.h"
#include "ui/text.h"

namespace plumo::desk {

// Runs over `style`: bold 700, italics, code in monospace on inkMuted at 14 %, links accentDeep and
// underlined, formulas as inline boxes (display ones at size + 3, inline ones + 1, from 15 when
// the style has no size) or their raw source when they cannot be typeset.
std::vector<ui::TextSpan> editorInlineSpans(std::string_view text, const ui::TextStyle& style,
                                            const app::MockPalette& palette,
                                            InlineDialect dialect = InlineDialect::editor);

// The spans with each one's link target (empty for runs that are not links).
struct InlineRuns {
  std::vector<ui::TextSpan> spans;
  std::vector<std::string> links;
};
InlineRuns inlineRuns(std::string_view text, const ui::TextStyle& style, const app::MockPalette& palette,
                      InlineDialect dialect = InlineDialect::editor);

struct EditorInlineTextProps {
  std::string text{};  // Editor.js inline HTML or mark-up
  ui::TextStyle style{};
  const app::MockPalette* palette = &app::lightPalette;
  ui::TextAlign textAlign = ui::TextAlign::left;
};
ui::El editorInlineText(EditorInlineTextProps p);

// Spans as a paragraph whose links open on a tap (http and https only).
ui::El inlineParagraph(InlineRuns runs, ui::TextStyle style, ui::TextAlign align = ui::TextAlign::left);

// Opens a link target through the runner's URL launcher; targets that are not http(s) do nothing.
void openLink(const std::string& target);

// One formula in `style`, shrunk (never enlarged) to the width it is given, left-aligned and
// vertically centred; the raw source in `style` when it cannot be typeset.
ui::El scaledMath(std::string tex, ui::TextStyle style, bool display = false,
                  std::optional<ui::TextStyle> fallback = std::nullopt);

}  // namespace plumo::desk
