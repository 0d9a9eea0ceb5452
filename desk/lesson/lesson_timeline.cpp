/*
 * Turns beats into times, and times into what is marked on the page. buildTimeline walks the beats
 * with a running cursor and emits sorted events; stateAt replays those events up to an instant.
 * The cursor and lessonDurationMs both advance by beatDurationMs plus waitMs, so event times and
 * total length agree. Recorded timing for the voice comes first, and word counts supply an
 * estimate where it is lacking.
 */
#include "desk/lesson/lesson_timeline.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace plumo::desk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// ECMAScript's \s over UTF-8: ASCII blanks, NBSP, the Unicode spaces, line and paragraph separators, BOM.
size_t spaceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads past the end give 0, so a sequence cut off at the end of the text matches no space. The
  // caller ensures i itself is in range.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && at(1) == 0xA0) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  if (c == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return 3;  // U+FEFF
  return 0;
}

int64_t timedDurationMs(const std::optional<app::DremaBeatTiming>& t) {
  // Written as a negated comparison so that NaN is also rejected; 0 tells beatDurationMs to
  // estimate.
  if (!t || !(t->dur > 0)) return 0;
  return secondsToMs(t->dur);
}

}  // namespace

std::string LessonEvent::toString() const {
  return "LessonEvent(" + std::to_string(atMs) + ", " + kind + ", " + anchor.value_or("null") + ", " + beatId +
         ", s=" + (sentence ? std::to_string(*sentence) : std::string("null")) + ")";
}

int64_t wordCount(std::string_view text) {
  int64_t n = 0;
  bool inWord = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t k = spaceLength(text, i)) {
      inWord = false;
      i += k;
      continue;
    }
    // A word is counted at its first byte, so "a  b" gives 2 and trailing blanks add nothing.
    if (!inWord) ++n;
    inWord = true;
    ++i;
  }
  return n;
}

int64_t secondsToMs(double seconds) {
  if (std::isnan(seconds)) return 0;
  double ms = std::round(seconds * 1000.0);  // round() takes halves away from zero
  // Limits just inside the int64 range of about 9.22e18, since casting a double beyond it is
  // undefined. Infinities end here too.
  if (ms >= 9.2e18) return kMax;
  if (ms <= -9.2e18) return kMin;
  return static_cast<int64_t>(ms);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // Addition overflows only when both operands share a sign, so the sign of b tells which end to
  // saturate to.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

int64_t waitMs(const app::DremaBeat& beat) {
  int64_t r;
  if (__builtin_mul_overflow(beat.wait, int64_t{1000}, &r)) return beat.wait > 0 ? kMax : kMin;
  return r;
}

int64_t beatDurationMs(const app::DremaBeat& beat, const Voice& voice) {
  // A recorded length that rounds to 0 ms, such as 0.0004 s, also falls through to the estimate.
  if (int64_t ms = timedDurationMs(beat.timingFor(voice)); ms > 0) return ms;
  int64_t words = wordCount(beat.say);
  // Tested by division before multiplying, so the product cannot overflow. Seven words give 2331
  // ms; three give 999, which the minimum raises to 1200.
  int64_t spoken = words > kMax / kWordMs ? kMax : words * kWordMs;
  return std::max(spoken, kShortestBeatMs);
}

int64_t cueOffsetMs(const app::DremaBeat& beat, int64_t wordIndex, const Voice& voice) {
  auto t = beat.timingFor(voice);
  if (t && wordIndex >= 0 && wordIndex < static_cast<int64_t>(t->words.size()))
    return secondsToMs(t->words[static_cast<size_t>(wordIndex)]);
  // Without a recorded time for this word the offset is estimated and capped at the beat's length,
  // keeping the cue out of the next beat. With a recorded length of 1500 ms, index 5 gives 1665,
  // cut to 1500.
  int64_t spoken = wordIndex > kMax / kWordMs ? kMax : wordIndex * kWordMs;
  return std::min(spoken, beatDurationMs(beat, voice));
}

int64_t lessonDurationMs(const std::vector<app::DremaBeat>& beats, const Voice& voice) {
  int64_t total = 0;
  for (const auto& b : beats) total = saturatingAdd(saturatingAdd(total, beatDurationMs(b, voice)), waitMs(b));
  return total;
}

std::vector<LessonEvent> buildTimeline(const std::vector<app::DremaBeat>& beats, const Voice& voice) {
  std::vector<LessonEvent> events;
  int64_t cursor = 0;
  for (const auto& beat : beats) {
    // Pushed before the beat's cues, so a cue at the same millisecond is applied after it.
    if (beat.focus && !beat.focus->empty()) events.push_back({cursor, "focus", beat.focus, beat.beatId, std::nullopt});
    for (const auto& cue : beat.cues) {
      if (cue.do_ != "highlight" && cue.do_ != "point" && cue.do_ != "focus" && cue.do_ != "clear") continue;
      int64_t index = 0;
      if (cue.when && !cue.when->empty()) {
        size_t at = beat.say.find(*cue.when);
        // The words before the match give its 0-based index: for "wing" in "Look at the wing" the
        // prefix holds 3 words, so the estimate is 999 ms. An absent or unmatched phrase uses word
        // 0.
        if (at != std::string::npos && at > 0) index = wordCount(std::string_view(beat.say).substr(0, at));
      }
      events.push_back({saturatingAdd(cursor, cueOffsetMs(beat, index, voice)), cue.do_, cue.anchor, beat.beatId,
                        cue.sentence});
    }
    cursor = saturatingAdd(saturatingAdd(cursor, beatDurationMs(beat, voice)), waitMs(beat));
  }
  // Cues may be listed out of time order within a beat. Stability keeps events with equal times in
  // the order they were pushed, which stateAt relies on.
  std::stable_sort(events.begin(), events.end(),
                   [](const LessonEvent& a, const LessonEvent& b) { return a.atMs < b.atMs; });
  return events;
}

NarrationState stateAt(const std::vector<LessonEvent>& events, int64_t atMs) {
  NarrationState s;
  for (const auto& e : events) {
    // Stopping here is correct only for events sorted by time.
    if (e.atMs > atMs) break;
    s.beatId = e.beatId;
    if (e.kind == "highlight" || e.kind == "point") {
      if (!e.anchor) continue;
      s.highlights = {*e.anchor};
      s.sentences.clear();
      if (e.sentence) s.sentences[*e.anchor] = *e.sentence;
      s.focus = e.anchor;
    } else if (e.kind == "focus") {
      s.highlights.clear();
      s.sentences.clear();
      if (e.anchor) s.focus = e.anchor;
    } else if (e.kind == "clear") {
      // Clearing removes the marks but leaves the focus where it was.
      s.highlights.clear();
      s.sentences.clear();
    }
  }
  return s;
}

}  // namespace plumo::desk
