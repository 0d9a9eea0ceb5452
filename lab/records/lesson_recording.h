// Lesson recordings: the whiteboard steps of one live tutor lesson as the tutor delivered them,
// one JSON file per recording ("<id>.json", two-space indentation, chunks in strict Base64).
// The id is also the file's name, so only 1–128 characters of [A-Za-z0-9_-] are an id: a file
// holding any other does not read, and nothing writes or deletes a file by one.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::lab {

using nlohmann::ordered_json;

// A value of the wrong type, bad Base64 or an id that cannot name a file.
struct RecordingFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool isRecordingId(std::string_view id);

struct WbStepRec {
  int step = 0;
  int total = 0;
  std::string snippet;
  std::string voiceover;
  int durationMs = 0;
  std::vector<uint8_t> wbc;  // the compiled chunk; empty when the event carried none

  // Throws RecordingFormatError.
  static WbStepRec fromJson(const ordered_json& j);
  ordered_json toJson() const;
  bool operator==(const WbStepRec&) const = default;
};

struct LessonRecording {
  std::string id;
  std::string topic;
  int64_t createdAtMs = 0;
  std::vector<WbStepRec> steps;

  // Throws RecordingFormatError.
  static LessonRecording fromJson(const ordered_json& j);
  ordered_json toJson() const;
  std::string toJsonString() const;
  // None for anything that does not read as a recording; never throws.
  static std::optional<LessonRecording> tryParse(std::string_view text) noexcept;
  bool operator==(const LessonRecording&) const = default;
};

// A JSON number cut toward zero after clamping into the range (NaN gives 0).
int64_t clampedInt64(double v);
int clampedInt32(double v);

}  // namespace plumo::lab
