/*
 * Shortens a question in a fixed order: the number prefix or the option lines go first, while
 * there are still line breaks for the patterns to anchor on, then dollar signs, then runs of white
 * space, and the length is cut last.
 */
#include "desk/content/question_preview.h"

#include "desk/content/patterns.h"

namespace plumo::desk {

std::string questionPreview(std::string_view text) {
  static const Pattern questionMarker(u"^\\s*(?:question|q)\\s*(?:no\\.?\\s*)?[0-9]*\\s*[:.\\)]\\s*",
                                      Pattern::multiLine | Pattern::caseInsensitive);
  static const Pattern letteredOption(u"^\\s*\\(?[a-d]\\)\\s", Pattern::multiLine);
  static const Pattern mathDelimiters(u"\\$+");
  static const Pattern whitespace(u"\\s+");

  std::u16string t = toUtf16(text);
  auto markers = questionMarker.findAll(t);
  if (!markers.empty()) {
    // Text before the last marker goes too: "Q1. a", newline, "Q2. b" leaves "b".
    t = t.substr(markers.back().end);
  } else {
    std::u16string kept;
    bool first = true;
    size_t at = 0;
    while (true) {
      size_t nl = t.find(u'\n', at);
      std::u16string_view line = std::u16string_view(t).substr(at, nl == std::u16string::npos ? std::u16string::npos : nl - at);
      if (!letteredOption.search(line)) {
        if (!first) kept += u'\n';
        kept.append(line);
        first = false;
      }
      if (nl == std::u16string::npos) break;
      at = nl + 1;
    }
    // A text made up of lettered lines alone stays whole instead of giving an empty preview.
    if (!trim16(kept).empty()) t = kept;
  }
  t = mathDelimiters.replaceWith(t, u"");
  t = std::u16string(trim16(whitespace.replaceWith(t, u" ")));
  if (t.size() <= 120) return toUtf8(t);
  size_t space = t.rfind(u' ', 120);
  // A space at 60 or earlier would waste half the room, so a long unbroken run is cut at 120
  // instead.
  size_t cut = space != std::u16string::npos && space > 60 ? space : 120;
  // Never split a surrogate pair.
  if (cut > 0 && t[cut - 1] >= 0xD800 && t[cut - 1] <= 0xDBFF) --cut;
  std::u16string_view head(t.data(), cut);
  while (!head.empty() && isJsSpace(head.back())) head.remove_suffix(1);
  return toUtf8(head) + "…";
}

}  // namespace plumo::desk
