// Small lesson tracks for the narration tests, built as the learning service's records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/drema/lesson_records.h"

namespace plumo::desk::test {

inline app::DremaBeat beat(std::string id, std::string say, int64_t wait = 0) {
  app::DremaBeat b;
  b.beatId = std::move(id);
  b.say = std::move(say);
  b.wait = wait;
  return b;
}

inline app::DremaBeat& timed(app::DremaBeat& b, double dur, std::vector<double> words = {},
                             std::optional<std::string> url = std::nullopt, std::string voice = "en_f") {
  app::DremaBeatTiming t;
  t.dur = dur;
  t.words = std::move(words);
  t.url = std::move(url);
  b.timings.emplace_back(std::move(voice), std::move(t));
  return b;
}

inline app::DremaCue cue(std::string action, std::optional<std::string> anchor, std::optional<std::string> when = {},
                         std::optional<int64_t> sentence = {}) {
  app::DremaCue c;
  c.do_ = std::move(action);
  c.anchor = std::move(anchor);
  c.when = std::move(when);
  c.sentence = sentence;
  return c;
}

inline app::DremaLesson lessonOf(std::vector<app::DremaBeat> beats, std::string lang = "en",
                                 std::vector<std::string> voices = {}) {
  app::DremaLesson l;
  l.curriculumItemId = 12;
  l.lang = std::move(lang);
  l.voices = std::move(voices);
  app::DremaLessonSection s;
  s.beats = std::move(beats);
  l.sections.push_back(std::move(s));
  return l;
}

}  // namespace plumo::desk::test
