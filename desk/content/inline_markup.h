// The inline mark-up of lesson texts (Markdown emphasis, code, links and TeX between four kinds of
// delimiters), the conversion of Editor.js inline HTML into it, and the readable text of blocks.
// Pure functions; positions are UTF-16 code units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/content/lesson_sections.h"

namespace plumo::desk {

enum class InlineKind { plain, bold, italic, code, link, displayMath, inlineMath };

struct InlinePiece {
  InlineKind kind = InlineKind::plain;
  std::string text;    // the shown text, the link label or the TeX source
  std::string target;  // a link's target
  bool operator==(const InlinePiece&) const = default;
};

// Editor.js texts know "$$", "\[", "\(" and "$" formulas; Markdown lessons only "$".
enum class InlineDialect { editor, markdown };

// The text cut into plain runs and marked runs, in order; an empty text gives nothing.
std::vector<InlinePiece> parseInline(std::string_view text, InlineDialect dialect = InlineDialect::editor);

// Editor.js inline HTML as mark-up, trimmed. A value that is not text is used in its text form.
std::string htmlToMd(const Json& value);
std::string htmlToMd(std::string_view html);

// What a reader sees: marks and link targets gone, formulas dropped.
std::string visibleInlineText(std::string_view text);
// A block's marked-up text: paragraphs, headers and quotes their "text", lists their items.
std::string plainTextForBlock(std::string_view type, const Json& data);
// The id of the only block whose visible text holds the phrase; none when no block or two do.
std::optional<std::string> blockIdContaining(const Json& document, std::string_view phrase);

}  // namespace plumo::desk
