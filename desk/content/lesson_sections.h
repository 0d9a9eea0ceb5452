// A lesson's Editor.js blocks split into the main flow (body and exercises) and the answers, and
// where a plain sentence lies in a block's Markdown source. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::desk {

using Json = nlohmann::ordered_json;

enum class LessonRegion { body, exercise, answers };

struct LessonBlock {
  Json block;
  LessonRegion region = LessonRegion::body;
};

struct LessonLayout {
  std::vector<LessonBlock> blocks;
  std::vector<LessonBlock> answers;
  std::string answersTitle;
  bool hasAnswers() const { return !answers.empty(); }
};

// Tags removed, first line only, trimmed.
std::string headingText(std::string_view html);
LessonLayout splitLesson(const Json& blocks);

// [start, end) in UTF-16 code units of `source`, or none.
std::optional<std::pair<int, int>> sentenceSpanIn(std::u16string_view source, std::u16string_view sentence);
std::optional<std::pair<int, int>> sentenceSpanIn(std::string_view source, std::string_view sentence);

// Lenient readers of lesson JSON: a value of the wrong type counts as absent.
std::string jsonText(const Json& map, const char* key);
const Json& jsonMap(const Json& map, const char* key);
const Json& jsonList(const Json& map, const char* key);
// A number truncated towards zero and clamped to [lo, hi]; the value compares as a double first, so
// 1e300 clamps instead of overflowing.
std::optional<long long> jsonInt(const Json& map, const char* key, long long lo, long long hi);

}  // namespace plumo::desk
