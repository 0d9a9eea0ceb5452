/*
 * Cuts lesson text into styled pieces, turns Editor.js inline HTML into the same mark-up and finds
 * the block that holds a phrase. parseInline and htmlToMd put a per-thread memo in front of the
 * functions that do the work. The phrase lookup chains them: block data becomes mark-up, mark-up
 * becomes pieces, and the pieces that are not formulas form the text that is searched.
 */
#include "desk/content/inline_markup.h"

#include "desk/content/patterns.h"
#include "desk/content/text_memo.h"
#include "tutor/marks/phrase_range.h"

namespace plumo::desk {
namespace {

// Order matters: the double marks stand before the single ones, or "**a**" would be tried as
// italics first. pieceOf reads the groups by number, so a group added or moved here must be
// followed there.
const Pattern& editorInlineRe() {
  static const Pattern p(
      u"\\*\\*(.+?)\\*\\*|__(.+?)__|\\*(.+?)\\*|_(.+?)_|`(.+?)`|\\[(.+?)\\]\\((.+?)\\)"
      u"|\\$\\$([\\s\\S]+?)\\$\\$|\\\\\\[([\\s\\S]+?)\\\\\\]|\\\\\\(([\\s\\S]+?)\\\\\\)|\\$([^\\$\\n]+?)\\$");
  return p;
}

const Pattern& markdownInlineRe() {
  static const Pattern p(
      u"\\*\\*(.+?)\\*\\*|__(.+?)__|\\*(.+?)\\*|_(.+?)_|`(.+?)`|\\[(.+?)\\]\\((.+?)\\)|\\$(.+?)\\$");
  return p;
}

InlinePiece pieceOf(const PatternMatch& m, std::u16string_view t, InlineDialect dialect) {
  auto g = [&](int i) { return toUtf8(m.group(t, i)); };
  if (m.has(1)) return {InlineKind::bold, g(1), {}};
  if (m.has(2)) return {InlineKind::bold, g(2), {}};
  if (m.has(3)) return {InlineKind::italic, g(3), {}};
  if (m.has(4)) return {InlineKind::italic, g(4), {}};
  if (m.has(5)) return {InlineKind::code, g(5), {}};
  if (m.has(6)) return {InlineKind::link, g(6), g(7)};
  // Groups 1 to 7 mean the same in both patterns, but group 8 is a "$" formula in Markdown and a
  // "$$" formula in the editor dialect, so the dialect is settled before group 8 is read.
  if (dialect == InlineDialect::markdown) return {InlineKind::inlineMath, g(8), {}};
  if (m.has(8)) return {InlineKind::displayMath, g(8), {}};
  if (m.has(9)) return {InlineKind::displayMath, g(9), {}};
  if (m.has(10)) return {InlineKind::inlineMath, g(10), {}};
  return {InlineKind::inlineMath, g(11), {}};
}

}  // namespace

namespace {

std::vector<InlinePiece> parseInlineNow(std::string_view text, InlineDialect dialect) {
  std::vector<InlinePiece> out;
  if (text.empty()) return out;
  std::u16string t = toUtf16(text);
  const Pattern& re = dialect == InlineDialect::editor ? editorInlineRe() : markdownInlineRe();
  // End of the last match, in UTF-16 units. For "a **b** c" the match covers 2 to 7: plain "a ",
  // bold "b", then the rest from 7, " c". A run's text is not parsed again, so marks inside a bold
  // run stay as characters.
  int at = 0;
  for (const PatternMatch& m : re.findAll(t)) {
    if (m.start > at) out.push_back({InlineKind::plain, toUtf8(std::u16string_view(t).substr(at, m.start - at)), {}});
    out.push_back(pieceOf(m, t, dialect));
    at = m.end;
  }
  if (at < static_cast<int>(t.size())) out.push_back({InlineKind::plain, toUtf8(std::u16string_view(t).substr(at)), {}});
  return out;
}

}  // namespace

std::vector<InlinePiece> parseInline(std::string_view text, InlineDialect dialect) {
  // The key is the text alone, so each dialect needs its own memo: the same text can give
  // different pieces.
  thread_local TextMemo<std::vector<InlinePiece>> editor, markdown;
  return (dialect == InlineDialect::editor ? editor : markdown).get(text, [&] { return parseInlineNow(text, dialect); });
}

std::string htmlToMd(const Json& value) {
  // Tested first because dump() would turn null into the word "null"; a number such as 5 does go
  // through dump() and becomes "5".
  if (value.is_null()) return {};
  if (value.is_string()) return htmlToMd(std::string_view(value.get_ref<const std::string&>()));
  return htmlToMd(std::string_view(value.dump()));
}

namespace {

std::string htmlToMdNow(std::string_view html) {
  static const Pattern formulas(u"\\$\\$[\\s\\S]+?\\$\\$|\\\\\\[[\\s\\S]+?\\\\\\]|\\\\\\([\\s\\S]+?\\\\\\)|\\$[^\\$\\n]+?\\$");
  static const Pattern br(u"<br\\s*/?>");
  static const Pattern link(u"<a[^>]*href=\"([^\"]*)\"[^>]*>(.*?)</a>", Pattern::dotAll);
  static const Pattern bold(u"</?(b|strong)>");
  static const Pattern italic(u"</?(i|em)>");
  static const Pattern tag(u"<[^>]+>");
  static const Pattern placeholder(u"\\u0000([0-9]+)\\u0000");

  // U+0000 marks the placeholders, so any in the input goes first.
  std::u16string t;
  for (char16_t c : toUtf16(html))
    if (c != 0) t += c;
  std::vector<std::u16string> saved;
  // Formulas are taken out before any tag is touched. Otherwise "$a<b$ and $c>d$" would lose
  // everything from "<" to ">" as a tag and end as "$ad$".
  t = formulas.replaceAll(t, [&](const PatternMatch& m) {
    saved.push_back(m.group(t, 0));
    std::u16string ph(1, u'\0');
    ph += toUtf16(std::to_string(saved.size() - 1));
    ph += u'\0';
    return ph;
  });
  // The general tag removal must stay last, or it would swallow the breaks, links and emphasis
  // converted here. Tags inside a link label survive the link step and are handled by the steps
  // after it.
  t = br.replaceWith(t, u"\n");
  t = link.replaceAll(t, [&](const PatternMatch& m) { return u"[" + m.group(t, 2) + u"](" + m.group(t, 1) + u")"; });
  t = bold.replaceWith(t, u"**");
  t = italic.replaceWith(t, u"*");
  t = tag.replaceWith(t, u"");
  t = placeholder.replaceAll(t, [&](const PatternMatch& m) {
    std::u16string digits = m.group(t, 1);
    size_t index = 0;
    // Nine digits at most keep the index below 1,000,000,000, so the sum cannot overflow.
    bool fits = digits.size() <= 9;
    for (char16_t d : digits) index = index * 10 + (d - u'0');
    // An index with no saved piece stays as it was.
    if (!fits || index >= saved.size()) return m.group(t, 0);
    return saved[index];
  });
  return toUtf8(trim16(t));
}

}  // namespace

std::string htmlToMd(std::string_view html) {
  thread_local TextMemo<std::string> memo;
  return memo.get(html, [&] { return htmlToMdNow(html); });
}

std::string visibleInlineText(std::string_view text) {
  std::string out;
  for (const InlinePiece& p : parseInline(text))
    if (p.kind != InlineKind::displayMath && p.kind != InlineKind::inlineMath) out += p.text;
  return out;
}

std::string plainTextForBlock(std::string_view type, const Json& data) {
  if (type == "paragraph" || type == "header" || type == "quote")
    return trimUtf8(htmlToMd(data.is_object() && data.contains("text") ? data["text"] : Json()));
  if (type != "list") return {};
  std::string out;
  for (const Json& item : jsonList(data, "items")) {
    // An item is either the value itself or an object with "content". An object without it becomes
    // null, then empty text, and adds no line.
    Json value = item.is_object() ? (item.contains("content") ? item["content"] : Json()) : item;
    std::string t = trimUtf8(htmlToMd(value));
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

std::optional<std::string> blockIdContaining(const Json& document, std::string_view phrase) {
  std::string p = trimUtf8(phrase);
  if (p.empty()) return std::nullopt;
  std::u16string p16 = toUtf16(p);
  std::optional<std::string> found;
  for (const Json& block : jsonList(document, "blocks")) {
    if (!block.is_object()) continue;
    std::string id = trimUtf8(jsonText(block, "id"));
    // Blocks without an id are passed over before the search, so a phrase that also occurs in one
    // of them still counts as unique.
    if (id.empty()) continue;
    std::string visible = visibleInlineText(plainTextForBlock(jsonText(block, "type"), jsonMap(block, "data")));
    if (visible.empty()) continue;
    if (!app::rangeOfPhrase(toUtf16(visible), p16)) continue;
    if (found) return std::nullopt;
    found = id;
  }
  return found;
}

}  // namespace plumo::desk
