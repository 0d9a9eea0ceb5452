/*
 * Splits board text into spans of weight and slant by searching for inline marks with one
 * Oniguruma pattern. Both public functions check the encoding first, since the search needs UTF-8.
 * The recursive walk copies the text between matches as it stands and goes into bold and italic
 * text with the changed style. The compiled pattern is shared by the whole process and built on
 * first use.
 */
#include "tutor/whiteboard/board_markdown.h"

#include <glib.h>
#include <oniguruma.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace plumo::tutor {
namespace {

// Groups: 1 and 2 bold, 3 and 4 italic, 5 code.
constexpr char kToken[] =
    R"((?<![A-Za-z0-9])\*\*(\S(?:.*?\S)?)\*\*(?![A-Za-z0-9])|(?<![A-Za-z0-9])__(\S(?:.*?\S)?)__(?![A-Za-z0-9])|)"
    R"((?<![A-Za-z0-9])\*(\S(?:[^*]*?\S)?)\*(?![A-Za-z0-9])|(?<![A-Za-z0-9])_(\S(?:[^_]*?\S)?)_(?![A-Za-z0-9])|)"
    R"(`([^`]+)`)";
constexpr int kMaxDepth = 3;

// The second argument 1 frees the region struct together with its arrays; 0 would leave the struct
// allocated.
struct RegionFree {
  void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
};
using Region = std::unique_ptr<OnigRegion, RegionFree>;

// Compiled once for the process; a pattern that fails to compile is a programming error.
regex_t* token() {
  static regex_t* compiled = [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
    regex_t* re = nullptr;
    OnigErrorInfo info;
    const auto* p = reinterpret_cast<const OnigUChar*>(kToken);
    int rc = onig_new(&re, p, p + sizeof kToken - 1, ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PERL, &info);
    if (rc != ONIG_NORMAL) throw std::logic_error("board markup: token does not compile");
    return re;
  }();
  return compiled;
}

// Oniguruma trusts its input to be of the encoding.
bool validUtf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// The next match at or after `from`, or none.
Region search(std::string_view s, size_t from) {
  Region region(onig_region_new());
  const auto* start = reinterpret_cast<const OnigUChar*>(s.data());
  const auto* end = start + s.size();
  // The whole text is passed with a later start point, so the lookbehind still sees the character
  // before `from`. A mismatch and a search error are both negative and both give none.
  int at = onig_search(token(), start, end, start + from, end, region.get(), ONIG_OPTION_NONE);
  if (at < 0) return nullptr;
  return region;
}

// 400 gives 700, and 700 gives 1000, clamped to 900. A sum off the hundreds, such as 450 + 300 =
// 750, becomes 900.
int bolder(int weight) {
  int v = std::clamp(weight + 300, 100, 900);
  return v % 100 == 0 ? v : 900;
}

void spans(std::string_view text, int weight, bool italic, int depth, std::vector<BoardTextSpan>& out) {
  // At depth 3 the search is skipped, so marks still left stay in the text. Text without a match,
  // the empty text included, gives one span.
  Region m = depth < kMaxDepth ? search(text, 0) : nullptr;
  if (!m) {
    out.push_back({std::string(text), weight, italic});
    return;
  }
  size_t last = 0;
  while (m) {
    size_t begin = static_cast<size_t>(m->beg[0]), end = static_cast<size_t>(m->end[0]);
    if (begin > last) out.push_back({std::string(text.substr(last, begin - last)), weight, italic});
    auto group = [&](int g) -> std::optional<std::string_view> {
      if (m->beg[g] < 0) return std::nullopt;
      return text.substr(static_cast<size_t>(m->beg[g]), static_cast<size_t>(m->end[g] - m->beg[g]));
    };
    if (auto inner = group(1) ? group(1) : group(2)) {
      spans(*inner, bolder(weight), italic, depth + 1, out);
    } else if (auto slanted = group(3) ? group(3) : group(4)) {
      spans(*slanted, weight, true, depth + 1, out);
    } else if (auto code = group(5)) {
      // Code is not walked again, so marks inside backticks stay as typed; it keeps the
      // surrounding weight and slant.
      out.push_back({std::string(*code), weight, italic});
    }
    last = end;
    // The token never matches an empty text, so the walk always moves on.
    m = last < text.size() ? search(text, last) : nullptr;
  }
  if (last < text.size()) out.push_back({std::string(text.substr(last)), weight, italic});
}

}  // namespace

bool hasBoardMarkdown(std::string_view text) { return validUtf8(text) && search(text, 0) != nullptr; }

std::vector<BoardTextSpan> boardMarkdownSpans(std::string_view text, int weight, bool italic) {
  std::vector<BoardTextSpan> out;
  if (!validUtf8(text)) return {{std::string(text), weight, italic}};
  spans(text, weight, italic, 0, out);
  return out;
}

}  // namespace plumo::tutor
