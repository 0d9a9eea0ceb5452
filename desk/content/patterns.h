// ICU regular expressions over UTF-16 for the lesson text functions, so every position they give
// is a UTF-16 code unit. A pattern is compiled once and shared; matchers are made per call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::desk {

// One match: its range and, for each group (index 0 is the whole match), the range or -1 when
// the group took no part.
struct PatternMatch {
  int start = 0;
  int end = 0;
  std::vector<std::pair<int, int>> groups;
  bool has(int g) const { return g < static_cast<int>(groups.size()) && groups[g].first >= 0; }
  std::u16string group(std::u16string_view text, int g) const {
    if (!has(g)) return {};
    return std::u16string(text.substr(groups[g].first, groups[g].second - groups[g].first));
  }
};

class Pattern {
 public:
  enum Flags : unsigned { none = 0, caseInsensitive = 1, multiLine = 2, dotAll = 4 };
  // Throws std::logic_error on a pattern that does not compile (a programming fault).
  explicit Pattern(std::u16string_view pattern, unsigned flags = none);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Matches left to right without overlap.
  std::vector<PatternMatch> findAll(std::u16string_view text) const;
  bool search(std::u16string_view text) const;
  // Every match replaced by what `replace` makes of it.
  template <class F>
  std::u16string replaceAll(std::u16string_view text, F&& replace) const {
    std::u16string out;
    int at = 0;
    for (const PatternMatch& m : findAll(text)) {
      out.append(text.substr(at, m.start - at));
      out += replace(m);
      at = m.end;
    }
    out.append(text.substr(at));
    return out;
  }
  std::u16string replaceWith(std::u16string_view text, std::u16string_view with) const {
    return replaceAll(text, [&](const PatternMatch&) { return std::u16string(with); });
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// Without white space (ECMAScript's set: blanks, line terminators, Unicode spaces) at both ends.
std::u16string_view trim16(std::u16string_view s);
std::string trimUtf8(std::string_view s);
bool isJsSpace(char16_t c);

}  // namespace plumo::desk
