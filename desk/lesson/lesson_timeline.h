// A narrated lesson as numbers: the spoken length of each beat and of the whole lesson, the
// time-sorted focus/highlight/point/clear events, and the narration state at any instant.
// Times are 64-bit milliseconds and saturate, so no lesson data can overflow them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/drema/lesson_records.h"

namespace plumo::desk {

struct LessonEvent {
  int64_t atMs = 0;
  std::string kind;  // "focus", "highlight", "point" or "clear"
  std::optional<std::string> anchor;
  std::string beatId;
  std::optional<int64_t> sentence;  // 1-based, within the anchor

  bool operator==(const LessonEvent&) const = default;
  // LessonEvent(0, focus, a1, b1, s=null)
  std::string toString() const;
};

struct NarrationState {
  std::optional<std::string> beatId;
  std::set<std::string> highlights;  // at most one
  std::optional<std::string> focus;
  std::map<std::string, int64_t> sentences;
  bool operator==(const NarrationState&) const = default;
};

using Voice = std::optional<std::string>;

inline constexpr int64_t kWordMs = 333;
inline constexpr int64_t kShortestBeatMs = 1200;

// Pieces of the trimmed text split at runs of white space; 0 for blank text.
int64_t wordCount(std::string_view text);
// Seconds to milliseconds, halves away from zero, saturating; non-finite → 0 unless infinite.
int64_t secondsToMs(double seconds);
// a + b without overflow.
int64_t saturatingAdd(int64_t a, int64_t b);
// The pause after a beat: "wait" × 1000 (saturating).
int64_t waitMs(const app::DremaBeat& beat);

int64_t beatDurationMs(const app::DremaBeat& beat, const Voice& voice);
// Offset of the word with 0-based index from the beat's start.
int64_t cueOffsetMs(const app::DremaBeat& beat, int64_t wordIndex, const Voice& voice);
int64_t lessonDurationMs(const std::vector<app::DremaBeat>& beats, const Voice& voice);
inline int64_t lessonDurationMs(const app::DremaLesson& lesson, const Voice& voice) {
  return lessonDurationMs(lesson.beats(), voice);
}
std::vector<LessonEvent> buildTimeline(const std::vector<app::DremaBeat>& beats, const Voice& voice);
inline std::vector<LessonEvent> buildTimeline(const app::DremaLesson& lesson, const Voice& voice) {
  return buildTimeline(lesson.beats(), voice);
}
// Every event up to atMs, one exactly at it included, applied in order. Events as buildTimeline gives them.
NarrationState stateAt(const std::vector<LessonEvent>& events, int64_t atMs);

}  // namespace plumo::desk
