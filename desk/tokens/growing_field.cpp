#include "desk/tokens/growing_field.h"

#include "ui/layout.h"

namespace plumo::desk {

ui::El growingField(GrowingFieldProps p) {
  // Invisible copies of the text and of `minLines` blank lines, wrapped as the entry wraps them,
  // size the frame; the entry fills it. Breaks become line separators, so the line limit counts
  // the whole text, not one paragraph.
  ui::TextStyle style = p.style;
  style.color = ui::Color(0);
  const std::string separator = "\u2028";
  std::string floor = " ";
  for (int i = 1; i < p.minLines; ++i) floor += separator + " ";
  std::string copy;
  for (char ch : p.text) ch == '\n' ? copy += separator : copy += ch;
  if (p.text.empty() || p.text.back() == '\n') copy += " ";
  auto ghost = [&](std::string s, int lines) {
    return ui::box({.minWidth = ui::kInfinity,
                    .padding = {10, 8, 10, 8},
                    .child = ui::richText({.text = std::move(s), .style = style, .maxLines = lines, .semanticRole = ""})});
  };
  return ui::box({.decoration = p.decoration,
                  .child = ui::stack({ghost(floor, p.minLines), ghost(copy, p.maxLines), ui::fill(std::move(p.field))})});
}

}  // namespace plumo::desk
