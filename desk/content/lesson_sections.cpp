/*
 * Sorts a lesson's blocks into body, exercise and answers, finds a sentence inside marked-up
 * source and reads loosely typed JSON. splitLesson recognises sections by words in their headers
 * and keeps one open until a header of equal or higher rank. sentenceSpanIn compares both texts in
 * a simplified form and maps the hit back to source positions. The JSON readers answer a missing
 * or mistyped value with an empty one, so callers can chain them without checks.
 */
#include "desk/content/lesson_sections.h"

#include <unicode/uchar.h>

#include <cmath>

#include "desk/content/patterns.h"

namespace plumo::desk {
namespace {

// Static, so that jsonMap can return a reference that stays valid when there is no map to point
// into.
const Json& emptyMap() {
  static const Json m = Json::object();
  return m;
}
const Json& emptyList() {
  static const Json l = Json::array();
  return l;
}

// Entries are searched for inside a lower-cased heading, so they must be lower case themselves,
// and a stem also finds longer forms: "answer" matches "Answers".
const std::vector<std::u16string>& answerWords() {
  static const std::vector<std::u16string> w = {u"answer", u"hint", u"solution", u"விடை", u"குறிப்ப",
                                                u"उत्तर", u"संकेत", u"समाधान"};
  return w;
}
const std::vector<std::u16string>& exerciseWords() {
  static const std::vector<std::u16string> w = {u"think it through", u"work it out", u"try this yourself",
                                                u"சிந்தி", u"முயன்", u"கணக்கிடு", u"सोचिए", u"हल कीजिए",
                                                u"प्रयास"};
  return w;
}

// Goes unit by unit and leaves surrogates alone, so the length does not change; letters outside
// the basic plane keep their case.
std::u16string lower16(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (!(c >= 0xD800 && c <= 0xDFFF)) c = static_cast<char16_t>(u_tolower(c));
  return out;
}

bool matchesAny(const std::string& heading, const std::vector<std::u16string>& words) {
  if (heading.empty()) return false;
  std::u16string h = lower16(toUtf16(heading));
  for (const auto& w : words)
    if (h.find(w) != std::u16string::npos) return true;
  return false;
}

bool isMarker(char16_t c) { return c == u'*' || c == u'_' || c == u'`' || c == u'~'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Both members have the same length: sourceIndex[i] is the place in the source that text[i] came
// from.
struct Projection {
  std::u16string text;
  std::vector<int> sourceIndex;
};

// Reduces mark-up to comparable text: "## The *cat*", a line break and "- sat" become "the cat
// sat". Line prefixes and emphasis marks vanish, and letters are lower-cased.
Projection project(std::u16string_view t) {
  Projection p;
  bool pendingSpace = false, lineStart = true;
  const int n = static_cast<int>(t.size());
  for (int i = 0; i < n; ++i) {
    char16_t c = t[i];
    if (c == u'\n' || c == u'\r') {
      if (!p.text.empty()) pendingSpace = true;
      lineStart = true;
      continue;
    }
    if (lineStart) {
      if (c == u' ' || c == u'\t' || c == u'>' || c == u'#') continue;
      // A bullet needs a blank after it, so the minus of "-5" stays in the text.
      if ((c == u'-' || c == u'*' || c == u'+') && i + 1 < n && isBlank(t[i + 1])) continue;
      // Drops the number of an ordered list: in "12. x" j stops at 2, i becomes 3 and the loop
      // goes on at "x". "3.5 kg" keeps its number, as no whitespace follows the dot.
      if (isDigit(c)) {
        int j = i;
        while (j < n && isDigit(t[j])) ++j;
        if (j + 1 < n && (t[j] == u'.' || t[j] == u')') && isJsSpace(t[j + 1])) {
          i = j + 1;  // the loop steps past the whitespace character
          continue;
        }
      }
    }
    if (isMarker(c)) {
      lineStart = false;
      continue;
    }
    if (isBlank(c)) {
      if (!p.text.empty()) pendingSpace = true;
      lineStart = false;
      continue;
    }
    // A space is written only between two kept characters, so the text never starts or ends with
    // one, and a match begins and ends on real characters.
    if (pendingSpace) {
      p.text += u' ';
      p.sourceIndex.push_back(i);
    }
    p.text += (c >= 0xD800 && c <= 0xDFFF) ? c : static_cast<char16_t>(u_tolower(c));
    p.sourceIndex.push_back(i);
    pendingSpace = lineStart = false;
  }
  return p;
}

}  // namespace

std::string jsonText(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

const Json& jsonMap(const Json& map, const char* key) {
  if (!map.is_object()) return emptyMap();
  auto it = map.find(key);
  return it != map.end() && it->is_object() ? *it : emptyMap();
}

const Json& jsonList(const Json& map, const char* key) {
  if (!map.is_object()) return emptyList();
  auto it = map.find(key);
  return it != map.end() && it->is_array() ? *it : emptyList();
}

std::optional<long long> jsonInt(const Json& map, const char* key, long long lo, long long hi) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (std::isnan(v)) return std::nullopt;
  v = std::trunc(v);
  // The limits are compared as doubles before the cast, since casting a value outside the target's
  // range is undefined. Infinities end at lo or hi as well.
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(v);
}

std::string headingText(std::string_view html) {
  static const Pattern tags(u"<[^>]+>");
  std::u16string t = tags.replaceWith(toUtf16(html), u"");
  if (auto nl = t.find(u'\n'); nl != std::u16string::npos) t.resize(nl);
  return toUtf8(trim16(t));
}

LessonLayout splitLesson(const Json& blocks) {
  LessonLayout out;
  std::optional<long long> answersLevel, exerciseLevel;
  bool titled = false;
  if (!blocks.is_array()) return out;
  for (const Json& block : blocks) {
    if (jsonText(block, "type") == "header") {
      const Json& data = jsonMap(block, "data");
      long long level = jsonInt(data, "level", -(1LL << 53), 1LL << 53).value_or(2);
      std::string heading = headingText(jsonText(data, "text"));
      bool answers = matchesAny(heading, answerWords());
      bool exercise = !answers && matchesAny(heading, exerciseWords());
      // After "Answers" at level 2, a level 3 header stays inside the section and a level 2 "Next
      // topic" closes it. A further answers header keeps the section open at its first level.
      if (answersLevel && !answers && level <= *answersLevel) answersLevel.reset();
      if (exerciseLevel && !exercise && level <= *exerciseLevel) exerciseLevel.reset();
      if (answers) {
        if (!answersLevel) answersLevel = level;
        // Answers end an open exercise for good, so what follows the answers counts as body again.
        exerciseLevel.reset();
        if (!titled) {
          out.answersTitle = heading;
          titled = true;
        }
      }
      if (exercise && !exerciseLevel) exerciseLevel = level;
    }
    // Decided after the header is handled, so an opening header belongs to its own section and a
    // closing one to what comes next. Open answers win over an open exercise.
    if (answersLevel)
      out.answers.push_back({block, LessonRegion::answers});
    else
      out.blocks.push_back({block, exerciseLevel ? LessonRegion::exercise : LessonRegion::body});
  }
  return out;
}

std::optional<std::pair<int, int>> sentenceSpanIn(std::u16string_view source, std::u16string_view sentence) {
  if (source.empty() || sentence.empty()) return std::nullopt;
  Projection p = project(source);
  std::u16string s = project(sentence).text;
  if (s.empty()) return std::nullopt;
  size_t at = p.text.find(s);
  if (at == std::u16string::npos) return std::nullopt;
  // For "big" in "a *big* cat" the letters lie at 3 to 5, so start is 3 and end, which is
  // exclusive, is 6. Taking in the adjoining marks widens this to 2 and 7, the whole of "*big*".
  int start = p.sourceIndex[at];
  int end = p.sourceIndex[at + s.size() - 1] + 1;
  while (start > 0 && isMarker(source[start - 1])) --start;
  while (end < static_cast<int>(source.size()) && isMarker(source[end])) ++end;
  if (start < end) return std::pair{start, end};
  return std::nullopt;
}

std::optional<std::pair<int, int>> sentenceSpanIn(std::string_view source, std::string_view sentence) {
  // The positions count UTF-16 units of the converted source, not bytes of the UTF-8 argument.
  return sentenceSpanIn(toUtf16(source), toUtf16(sentence));
}

}  // namespace plumo::desk
