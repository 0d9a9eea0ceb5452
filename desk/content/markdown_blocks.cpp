/*
 * Cuts a lesson's Markdown into lines and tests each trimmed line against one block form after
 * another; the first form that fits wins, so the order of the tests is part of the dialect. Code
 * fences, lists and paragraphs take in several lines and move the line index themselves, while the
 * other forms use one line and reach the shared step at the end of the loop. Matching runs in
 * UTF-16, and text returns to UTF-8 as it enters a block.
 */
#include "desk/content/markdown_blocks.h"

#include "desk/content/patterns.h"

namespace plumo::desk {
namespace {

bool startsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

// Shared, like numberedItem(), by paragraphStops() and the list branch, so both agree on what an
// item is.
const Pattern& bulletItem() {
  static const Pattern p(u"^[-*]\\s+(.*)");
  return p;
}
const Pattern& numberedItem() {
  static const Pattern p(u"^[0-9]+\\.\\s+(.*)");
  return p;
}

std::vector<PatternMatch> firstMatch(const Pattern& p, std::u16string_view s) {
  auto all = p.findAll(s);
  if (all.size() > 1) all.resize(1);
  return all;
}

bool paragraphStops(std::u16string_view t) {
  static const Pattern image(u"^!\\[");
  return t.empty() || startsWith(t, u"#") || startsWith(t, u"```") || startsWith(t, u"> ") ||
         startsWith(t, u"@video") || image.search(t) || bulletItem().search(t) || numberedItem().search(t);
}

}  // namespace

std::vector<MdBlock> parseLessonMarkdown(std::string_view markdown) {
  static const Pattern mathLine(u"^\\$\\$(.+)\\$\\$$");
  static const Pattern videoLine(u"^@video\\[(.*?)\\]\\((.+?)\\)$");
  static const Pattern imageLine(u"^!\\[(.*?)\\]\\((.+?)\\)$");
  static const Pattern headingLine(u"^(#{1,4})\\s+(.*)");

  std::u16string source = toUtf16(markdown);
  std::vector<std::u16string> lines;
  // The piece after the last newline is kept even when empty: "a\n" gives two lines, and an empty
  // text gives one gap block.
  for (size_t at = 0;;) {
    size_t nl = source.find(u'\n', at);
    lines.push_back(source.substr(at, nl == std::u16string::npos ? std::u16string::npos : nl - at));
    if (nl == std::u16string::npos) break;
    at = nl + 1;
  }

  std::vector<MdBlock> out;
  const size_t n = lines.size();
  size_t i = 0;
  while (i < n) {
    std::u16string t(trim16(lines[i]));
    MdBlock b;
    if (startsWith(t, u"```")) {
      std::u16string code;
      size_t j = i + 1;
      // Only the fence test trims; the code keeps its indentation. Without a closing fence the
      // block runs to the last line, j equals n, and the outer loop ends.
      for (; j < n && !startsWith(trim16(lines[j]), u"```"); ++j) {
        if (j > i + 1) code += u'\n';
        code += lines[j];
      }
      out.push_back({MdKind::code, 0, toUtf8(code), {}, {}, 12});
      i = j + 1;
      continue;
    }
    if (auto m = firstMatch(mathLine, t); !m.empty()) {
      out.push_back({MdKind::math, 0, toUtf8(trim16(m[0].group(t, 1))), {}, {}, 12});
    } else if (t.empty()) {
      out.push_back({MdKind::gap, 0, {}, {}, {}, 10});
    } else if (t == u"---" || t == u"***") {
      out.push_back({MdKind::rule, 0, {}, {}, {}, 0});
    } else if (auto v = firstMatch(videoLine, t); !v.empty()) {
      out.push_back({MdKind::video, 0, toUtf8(v[0].group(t, 1)), toUtf8(v[0].group(t, 2)), {}, 14});
    } else if (auto im = firstMatch(imageLine, t); !im.empty()) {
      out.push_back({MdKind::image, 0, toUtf8(im[0].group(t, 1)), toUtf8(im[0].group(t, 2)), {}, 12});
    } else if (auto h = firstMatch(headingLine, t); !h.empty()) {
      // The length of the run of # signs: in "### Cells" group 1 is [0, 3), so the level is 3.
      int level = h[0].groups[1].second - h[0].groups[1].first;
      out.push_back({MdKind::heading, level, toUtf8(h[0].group(t, 2)), {}, {}, 4});
    } else if (startsWith(t, u"> ")) {
      out.push_back({MdKind::quote, 0, toUtf8(t.substr(2)), {}, {}, 10});
    } else if (bulletItem().search(t) || numberedItem().search(t)) {
      b.kind = MdKind::list;
      b.gapAfter = 10;
      // Bullets do not advance the count and the source's own numbers are ignored: "3. a", "- b",
      // "7. c" become "1.", "•", "2.".
      int number = 0;
      for (; i < n; ++i) {
        std::u16string item(trim16(lines[i]));
        if (auto bm = firstMatch(bulletItem(), item); !bm.empty()) {
          b.items.push_back({"•", toUtf8(bm[0].group(item, 1))});
        } else if (auto nm = firstMatch(numberedItem(), item); !nm.empty()) {
          b.items.push_back({std::to_string(++number) + ".", toUtf8(nm[0].group(item, 1))});
        } else {
          break;
        }
      }
      out.push_back(std::move(b));
      continue;
    } else {
      std::u16string joined = t;
      // The first line is taken untested. A line such as "#tag" stops a paragraph yet is no
      // heading, so it lands here and must still move the index on.
      size_t j = i + 1;
      for (; j < n; ++j) {
        std::u16string next(trim16(lines[j]));
        if (paragraphStops(next)) break;
        joined += u' ';
        joined += next;
      }
      out.push_back({MdKind::paragraph, 0, toUtf8(joined), {}, {}, 10});
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace plumo::desk
