/*
 * Turns the JSON of a lesson track and of its board into records and answers lookups on them.
 * Parsing runs top down: a lesson builds its anchors and sections, a section its beats, a beat its
 * cues, optional check and timings. Format errors caught on the way are rethrown through within,
 * with the key they happened under. Reads whose result is dropped keep nothing of the field.
 * Sentence lookup bridges two measures, as source offsets count UTF-16 units while the passage is
 * held as UTF-8 bytes.
 */
#include "app/drema/lesson_records.h"

#include <algorithm>

#include "app/drema/base64.h"

namespace plumo::app {
namespace {

using namespace kind;

// Offsets in a lesson source count UTF-16 code units (as the service's clients index text).
size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Continuation bytes (10xxxxxx) add nothing, so a character counts once, at its lead byte. A
    // lead byte from 0xF0 up starts a four-byte character, which UTF-16 writes as a surrogate
    // pair: "a", "é" and an emoji take 7 bytes but 1 + 1 + 2 = 4 units.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}
// Byte index of the first character that starts at or after `units`.
size_t byteAtUnit(std::string_view s, size_t units) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    // Tested before the character is added, so an offset inside a surrogate pair moves on to the
    // next character. With an emoji between "a" and "b", units 2 and 3 both give byte 5.
    if (seen >= units) return i;
    seen += c >= 0xF0 ? 2 : 1;
  }
  return s.size();
}

std::optional<std::string> nthLine(const std::string& text, int64_t n) {
  int64_t seen = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = trimmed(std::string_view(text).substr(at, nl - at));
    if (!line.empty() && ++seen == n) return line;
    at = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

DremaBeatCheck DremaBeatCheck::fromJson(const Json& j) {
  DremaBeatCheck c;
  c.ask = kind::text(j, "ask");
  c.accept = texts(j, "accept");
  c.probe = optText(j, "probe");
  c.misconception = optText(j, "misconception");
  c.concept_ = optText(j, "concept");
  c.resume = optText(j, "resume");
  return c;
}

DremaBeatTiming DremaBeatTiming::fromJson(const Json& j) {
  DremaBeatTiming t;
  kind::text(j, "lang");
  t.dur = real(j, "dur");
  t.words = reals(j, "words");
  optText(j, "src");
  t.url = optText(j, "url");
  // An empty url counts as none, so presence alone tells whether there is audio.
  if (t.url && t.url->empty()) t.url.reset();
  return t;
}

DremaCue DremaCue::fromJson(const Json& j) {
  DremaCue c;
  c.do_ = kind::text(j, "do");
  c.anchor = optText(j, "anchor");
  optText(j, "id");
  c.when = optText(j, "when");
  optText(j, "after");
  optWhole(j, "height");
  optText(j, "text");
  c.sentence = optWhole(j, "sentence");
  return c;
}

DremaBeat DremaBeat::fromJson(const Json& j) {
  DremaBeat b;
  b.beatId = kind::text(j, "beatId");
  kind::text(j, "kind");
  b.concept_ = optText(j, "concept");
  b.say = kind::text(j, "say");
  b.focus = optText(j, "focus");
  b.wait = whole(j, "wait");
  optWhole(j, "position");
  b.cues = strictList<DremaCue>(j, "cues");
  if (auto check = optObject(j, "check")) {
    try {
      b.check = DremaBeatCheck::fromJson(*check);
    } catch (const DremaFormatError& e) {
      throw e.within("check");
    }
  }
  // The order items() yields is kept, because timingFor falls back to the first entry.
  for (const auto& [lang, timing] : object(j, "timings").items()) {
    if (!timing.is_object()) fail("timings." + lang, "object");
    try {
      b.timings.emplace_back(lang, DremaBeatTiming::fromJson(timing));
    } catch (const DremaFormatError& e) {
      throw e.within("timings." + lang);
    }
  }
  return b;
}

// Compares language codes exactly and returns a copy. With timings for en and hi, asking for fr or
// for no language gives en.
std::optional<DremaBeatTiming> DremaBeat::timingFor(const std::optional<std::string>& lang) const {
  if (timings.empty()) return std::nullopt;
  if (lang) {
    for (const auto& [code, timing] : timings) {
      if (code == *lang) return timing;
    }
  }
  return timings.front().second;
}

DremaLessonSection DremaLessonSection::fromJson(const Json& j) {
  kind::text(j, "section");
  return {strictList<DremaBeat>(j, "beats")};
}

DremaAnchor DremaAnchor::fromJson(const Json& j) {
  DremaAnchor a;
  kind::text(j, "kind");
  a.text = kind::text(j, "text");
  a.start = whole(j, "start");
  optWhole(j, "end");
  kind::text(j, "section");
  a.sectionTitle = kind::text(j, "section_title");
  optWhole(j, "level");
  optText(j, "src");
  optText(j, "alt");
  const Json& sentences = array(j, "sentences");
  for (size_t i = 0; i < sentences.size(); ++i) {
    const Json& s = sentences[i];
    // A null entry becomes an empty offset list rather than being left out, so later sentences
    // keep their numbers; sentenceText finds nothing for it.
    std::vector<int64_t> offsets;
    if (!s.is_null()) {
      if (!s.is_array()) fail("sentences[" + std::to_string(i) + "]", "array");
      for (size_t k = 0; k < s.size(); ++k) {
        if (!s[k].is_number()) fail("sentences[" + std::to_string(i) + "][" + std::to_string(k) + "]", "number");
        offsets.push_back(truncate(s[k]));
      }
    }
    a.sentences.push_back(std::move(offsets));
  }
  return a;
}

std::optional<std::string> DremaAnchor::sentenceText(int64_t n) const {
  if (n < 1) return std::nullopt;
  // Without offsets, the non-blank lines of the passage stand in for sentences.
  if (sentences.empty()) return nthLine(text, n);
  if (n > static_cast<int64_t>(sentences.size())) return std::nullopt;
  const auto& s = sentences[static_cast<size_t>(n - 1)];
  if (s.size() < 2) return std::nullopt;
  auto length = static_cast<int64_t>(utf16Length(text));
  // Offsets far out of range saturate rather than wrap.
  auto minus = [](int64_t x, int64_t y) {
    // The limits are tested before subtracting because signed overflow is undefined.
    return y > 0 && x < INT64_MIN + y ? INT64_MIN : (y < 0 && x > INT64_MAX + y ? INT64_MAX : x - y);
  };
  // With start 100 and the text "Hi. Yes.", the pair [104, 108] gives a = 4 and b = 8, hence
  // "Yes.". Clamping a at 0 and requiring a < b keeps both non-negative for the casts to size_t.
  int64_t a = std::max<int64_t>(0, minus(s[0], start));
  int64_t b = std::min(minus(s[1], start), length);
  if (a >= b) return std::nullopt;
  size_t from = byteAtUnit(text, static_cast<size_t>(a));
  size_t to = byteAtUnit(text, static_cast<size_t>(b));
  std::string t = trimmed(std::string_view(text).substr(from, to - from));
  if (t.empty()) return std::nullopt;
  return t;
}

// The pointer leads into the anchors vector, so it is valid only until that vector changes or is
// destroyed. Null means the key is unknown.
const DremaAnchor* DremaAnchors::operator[](const std::string& key) const {
  for (const auto& [k, anchor] : anchors) {
    if (k == key) return &anchor;
  }
  return nullptr;
}

DremaAnchors DremaAnchors::fromJson(const Json& j) {
  DremaAnchors out;
  for (const auto& [key, value] : object(j, "anchors").items()) {
    if (!value.is_object()) fail("anchors." + key, "object");
    try {
      out.anchors.emplace_back(key, DremaAnchor::fromJson(value));
    } catch (const DremaFormatError& e) {
      throw e.within("anchors." + key);
    }
  }
  texts(j, "order");
  return out;
}

DremaLesson DremaLesson::fromJson(const Json& j) {
  DremaLesson l;
  l.curriculumItemId = whole(j, "curriculumItemId");
  l.lang = kind::text(j, "lang");
  optWhole(j, "version");
  optText(j, "generatedBy");
  optText(j, "sourceMd");
  l.voices = texts(j, "voices");
  l.anchors = nested<DremaAnchors>(j, "anchors");
  l.sections = strictList<DremaLessonSection>(j, "sections");
  return l;
}

std::vector<DremaBeat> DremaLesson::beats() const {
  std::vector<DremaBeat> out;
  for (const auto& s : sections) out.insert(out.end(), s.beats.begin(), s.beats.end());
  return out;
}

DremaBoardStep DremaBoardStep::fromJson(const Json& j) {
  kind::text(j, "beatId");
  DremaBoardStep step;
  auto it = j.find("wbc");
  // A wbc that is absent or not a string leaves the chunk empty, while a string that does not
  // decode is a format error.
  if (it != j.end() && it->is_string()) {
    auto bytes = decodeBase64(it->get_ref<const std::string&>(), Base64Alphabet::standard);
    if (!bytes) fail("wbc", "base64");
    step.wbc = std::move(*bytes);
  }
  return step;
}

bool DremaLessonBoard::isEmpty() const {
  // True as well for a board without steps, since all_of holds on an empty range.
  return std::all_of(steps.begin(), steps.end(), [](const DremaBoardStep& s) { return s.wbc.empty(); });
}

DremaLessonBoard DremaLessonBoard::fromJson(const Json& j) {
  optWhole(j, "curriculumItemId");
  optText(j, "voice");
  return {strictList<DremaBoardStep>(j, "steps")};
}

}  // namespace plumo::app
