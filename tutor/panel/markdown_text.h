// The tutor's replies in a small subset of markdown, line by line: headings of one to three "#",
// bullet and numbered items, blank-line gaps, and inline bold, italic and code runs (not nested).
#pragma once

#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/text.h"

namespace plumo::tutor {

enum class InlineStyle { plain, bold, italic, code };
struct InlineRun {
  std::string text;
  InlineStyle style = InlineStyle::plain;
  bool operator==(const InlineRun&) const = default;
};
// The runs of one line, markers removed; text between matches is plain.
std::vector<InlineRun> inlineRuns(const std::string& line);

enum class MarkdownLineKind { gap, heading, item, paragraph };
struct MarkdownLine {
  MarkdownLineKind kind = MarkdownLineKind::paragraph;
  int level = 0;       // headings: the number of "#"
  std::string marker;  // items: "•" or the number and "."
  std::string text;    // what is shown with inline styling
  bool operator==(const MarkdownLine&) const = default;
};
std::vector<MarkdownLine> markdownLines(const std::string& text);

struct MarkdownTextProps {
  std::string text;
  ui::TextStyle style{};      // the base style (size, line height, colour)
  ui::Color markerColor = 0;  // list markers
};
// A column of the lines, as wide as it is given.
ui::El markdownText(MarkdownTextProps p);

}  // namespace plumo::tutor
