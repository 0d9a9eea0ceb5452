// Records of a lesson track (sections of narrated beats with cues into anchored passages, checks and
// per-language audio timings) and of its board (compiled script chunks, one per step).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/drema_json.h"

namespace plumo::app {

struct DremaBeatCheck {
  std::string ask;
  std::vector<std::string> accept;  // accepted answers
  std::optional<std::string> probe, misconception, concept_, resume;  // concept_: "concept"
  static DremaBeatCheck fromJson(const Json& j);
};

struct DremaBeatTiming {
  double dur = 0.0;  // length of the narration in seconds
  std::vector<double> words;
  std::optional<std::string> url;  // the narration audio; never empty
  static DremaBeatTiming fromJson(const Json& j);
};

struct DremaCue {
  std::string do_;  // the cue's action (the reply's "do")
  std::optional<std::string> anchor;
  std::optional<std::string> when;
  std::optional<int64_t> sentence;  // 1-based sentence of the anchor
  static DremaCue fromJson(const Json& j);
};

struct DremaBeat {
  std::string beatId;
  std::optional<std::string> concept_;  // the reply's "concept"
  std::string say;  // the narration
  std::optional<std::string> focus;
  int64_t wait = 0;  // pause after the beat, seconds
  std::vector<DremaCue> cues;
  std::optional<DremaBeatCheck> check;
  std::vector<std::pair<std::string, DremaBeatTiming>> timings;  // by language, reply order

  // The timing of `lang` when there is one, else the first; none without timings.
  std::optional<DremaBeatTiming> timingFor(const std::optional<std::string>& lang) const;
  static DremaBeat fromJson(const Json& j);
};

struct DremaLessonSection {
  std::vector<DremaBeat> beats;
  static DremaLessonSection fromJson(const Json& j);
};

struct DremaAnchor {
  std::string text;  // the anchored passage
  int64_t start = 0;  // offset of its first character in the lesson source
  std::string sectionTitle;
  std::vector<std::vector<int64_t>> sentences;  // per sentence [start, end], source offsets

  // The n-th sentence (from 1), trimmed; none when there is no such sentence or it is blank.
  std::optional<std::string> sentenceText(int64_t n) const;
  static DremaAnchor fromJson(const Json& j);
};

struct DremaAnchors {
  std::vector<std::pair<std::string, DremaAnchor>> anchors;  // reply order
  const DremaAnchor* operator[](const std::string& key) const;
  static DremaAnchors fromJson(const Json& j);
};

struct DremaLesson {
  int64_t curriculumItemId = 0;
  std::string lang;
  std::vector<std::string> voices;
  DremaAnchors anchors;
  std::vector<DremaLessonSection> sections;

  // Every beat, sections in order.
  std::vector<DremaBeat> beats() const;
  static DremaLesson fromJson(const Json& j);
};

struct DremaBoardStep {
  std::vector<uint8_t> wbc;  // one compiled script chunk
  static DremaBoardStep fromJson(const Json& j);
};

struct DremaLessonBoard {
  std::vector<DremaBoardStep> steps;
  bool isEmpty() const;
  static DremaLessonBoard fromJson(const Json& j);
};

}  // namespace plumo::app
