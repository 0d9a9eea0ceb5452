/*
 * Wraps ICU's regular expressions and its UTF-8 conversions. A Pattern holds just the compiled
 * expression; findAll() and search() each make a matcher of their own, so nothing is carried from
 * one call to the next. Texts are passed to ICU as read-only aliases of the caller's buffer, which
 * must therefore stay alive for the length of the call.
 */
#include "desk/content/patterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace plumo::desk {

struct Pattern::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Pattern::Pattern(std::u16string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t f = 0;
  if (flags & caseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
  if (flags & multiLine) f |= UREGEX_MULTILINE;
  if (flags & dotAll) f |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  // The first argument says that the buffer need not end in a null, as a string_view promises
  // none.
  icu::UnicodeString source(false, pattern.data(), static_cast<int32_t>(pattern.size()));
  impl_->pattern.reset(icu::RegexPattern::compile(source, f, parse, status));
  if (U_FAILURE(status) || !impl_->pattern) throw std::logic_error("bad text pattern: " + toUtf8(pattern));
}

Pattern::~Pattern() = default;

std::vector<PatternMatch> Pattern::findAll(std::u16string_view text) const {
  std::vector<PatternMatch> out;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  // The matcher refers to `input` instead of copying it, so `input` is declared first and
  // destroyed last.
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return out;
  // Lesson data is outside input: bound the work a pathological text can cost.
  m->setTimeLimit(2000, status);
  // Cleared so that a refused time limit does not stop the search. If the limit runs out later,
  // find() fails and the matches gathered so far are returned.
  status = U_ZERO_ERROR;
  const int groups = m->groupCount();
  while (m->find(status) && U_SUCCESS(status)) {
    PatternMatch pm;
    pm.start = m->start(status);
    pm.end = m->end(status);
    pm.groups.resize(groups + 1);
    for (int g = 0; g <= groups; ++g) {
      int s = m->start(g, status), e = m->end(g, status);
      pm.groups[g] = {s, e};
    }
    if (U_FAILURE(status)) break;
    out.push_back(std::move(pm));
  }
  return out;
}

bool Pattern::search(std::u16string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  return m->find(status) && U_SUCCESS(status);
}

// Malformed UTF-8 does not fail here: ICU puts U+FFFD in its place.
std::u16string toUtf16(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(u.getBuffer(), u.length());
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  icu::UnicodeString(false, utf16.data(), static_cast<int32_t>(utf16.size())).toUTF8String(out);
  return out;
}

bool isJsSpace(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\r': case u'\v': case u'\f':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns a view into the caller's text, so that text must outlive the result.
std::u16string_view trim16(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isJsSpace(s[a])) ++a;
  while (b > a && isJsSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The temporary UTF-16 string lives until the whole expression ends, so trim16's view is still
// valid while toUtf8 copies it.
std::string trimUtf8(std::string_view s) { return toUtf8(trim16(toUtf16(s))); }

}  // namespace plumo::desk
