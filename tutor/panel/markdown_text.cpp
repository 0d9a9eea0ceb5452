/*
 * Turns a small subset of Markdown into a column of rich text rows. markdownLines() sorts each
 * line into a kind, markdownText() makes a row of it, and inlineRuns() splits the row's text into
 * styled runs that become spans. Text is handled line by line, so emphasis does not carry across a
 * line break.
 */
#include "tutor/panel/markdown_text.h"

#include <regex>

#include "base/text/trim.h"
#include "ui/layout.h"

namespace plumo::tutor {
namespace {

const std::regex& inlinePattern() {
  // The double marks come before the single ones because the first alternative that matches wins;
  // the other way round a bold word would match as italic with a stray mark. The lazy groups end
  // at the nearest closing mark, so two bold parts in one line stay separate.
  static const std::regex re(R"(\*\*(.+?)\*\*|__(.+?)__|\*(.+?)\*|_(.+?)_|`(.+?)`)");
  return re;
}

std::vector<ui::TextSpan> spansOf(const std::string& line, const ui::TextStyle& base) {
  std::vector<ui::TextSpan> spans;
  for (const InlineRun& r : inlineRuns(line)) {
    ui::TextSpan sp;
    sp.text = r.text;
    switch (r.style) {
      case InlineStyle::plain: break;
      case InlineStyle::bold: sp.weight = 700; break;
      case InlineStyle::italic: sp.italic = true; break;
      case InlineStyle::code:
        sp.family = "monospace";
        sp.background = base.color.withOpacity(base.color.a() * 0.12);
        break;
    }
    spans.push_back(std::move(sp));
  }
  return spans;
}

ui::El styled(const std::string& line, ui::TextStyle style, std::string role = "text") {
  ui::TextProps p;
  // The spans read the style, so they are made before it is moved away.
  p.spans = spansOf(line, style);
  if (p.spans.empty()) p.text = "";
  p.style = std::move(style);
  p.semanticRole = std::move(role);
  return ui::richText(std::move(p));
}

}  // namespace

std::vector<InlineRun> inlineRuns(const std::string& line) {
  std::vector<InlineRun> runs;
  size_t at = 0;
  // A match at 4 with length 3 first adds characters 0 to 3 as plain text, then the group's text
  // without its marks, and moves at to 7. The group's text is not searched again, so marks nested
  // inside it stay as text. An empty line gives no runs.
  for (std::sregex_iterator it(line.begin(), line.end(), inlinePattern()), end; it != end; ++it) {
    const std::smatch& m = *it;
    size_t start = static_cast<size_t>(m.position(0));
    if (start > at) runs.push_back({line.substr(at, start - at), InlineStyle::plain});
    static constexpr InlineStyle kByGroup[] = {InlineStyle::bold, InlineStyle::bold, InlineStyle::italic,
                                               InlineStyle::italic, InlineStyle::code};
    for (size_t g = 1; g <= 5; ++g) {
      if (m[g].matched) {
        runs.push_back({m[g].str(), kByGroup[g - 1]});
        break;
      }
    }
    at = start + static_cast<size_t>(m.length(0));
  }
  if (at < line.size()) runs.push_back({line.substr(at), InlineStyle::plain});
  return runs;
}

std::vector<MarkdownLine> markdownLines(const std::string& text) {
  static const std::regex heading(R"(^(#{1,3})\s+(.*))");
  static const std::regex bullet(R"(^[-*]\s+(.*))");
  static const std::regex numbered(R"(^(\d+)\.\s+(.*))");
  std::vector<MarkdownLine> out;
  // Trimmed as a whole, so blank lines at either end make no gaps.
  const std::string all = plumo::trimmed(text);
  if (all.empty()) return out;
  size_t from = 0;
  while (from <= all.size()) {
    size_t nl = all.find('\n', from);
    // A string of its own, not a view, because the match results point into it.
    std::string line(trimmedEndView(std::string_view(all).substr(from, nl == std::string::npos ? std::string::npos : nl - from)));
    // After the last line from passes all.size(), which ends the loop.
    from = nl == std::string::npos ? all.size() + 1 : nl + 1;
    std::smatch m;
    // Marks count only at the start of the line, so an indented bullet or four hash signs make a
    // paragraph. List numbers are kept as written, not counted anew.
    if (plumo::trimmed(line).empty()) {
      out.push_back({MarkdownLineKind::gap, 0, "", ""});
    } else if (std::regex_match(line, m, heading)) {
      out.push_back({MarkdownLineKind::heading, static_cast<int>(m[1].length()), "", m[2].str()});
    } else if (std::regex_match(line, m, bullet)) {
      out.push_back({MarkdownLineKind::item, 0, "\u2022", m[1].str()});
    } else if (std::regex_match(line, m, numbered)) {
      out.push_back({MarkdownLineKind::item, 0, m[1].str() + ".", m[2].str()});
    } else {
      out.push_back({MarkdownLineKind::paragraph, 0, "", line});
    }
  }
  return out;
}

ui::El markdownText(MarkdownTextProps p) {
  std::vector<ui::El> rows;
  for (const MarkdownLine& l : markdownLines(p.text)) {
    switch (l.kind) {
      case MarkdownLineKind::gap:
        rows.push_back(ui::box({.height = 6}));
        break;
      case MarkdownLineKind::heading: {
        ui::TextStyle s = p.style;
        s.weight = 700;
        s.size += l.level == 1 ? 4 : l.level == 2 ? 2 : 1;
        rows.push_back(ui::padding({0, 2, 0, 2}, styled(l.text, s, "heading")));
        break;
      }
      case MarkdownLineKind::item: {
        ui::TextStyle markerStyle = p.style;
        markerStyle.color = p.markerColor;
        ui::El marker = ui::box({.width = 18, .child = ui::text(l.marker, markerStyle)});
        // The marker column has a fixed width and the text takes the rest, so wrapped lines align
        // with the text and not with the marker.
        rows.push_back(ui::padding({4, 1, 0, 1}, ui::row({marker, ui::expanded(styled(l.text, p.style))}, 0,
                                                         ui::MainAlign::start, ui::CrossAlign::start)));
        break;
      }
      case MarkdownLineKind::paragraph:
        rows.push_back(styled(l.text, p.style));
        break;
    }
  }
  return ui::flex({.axis = ui::Axis::vertical,
                   .crossAlign = ui::CrossAlign::start,
                   .mainSize = ui::MainSize::min,
                   .children = std::move(rows)});
}

}  // namespace plumo::tutor
