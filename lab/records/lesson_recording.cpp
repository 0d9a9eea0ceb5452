/*
 * Turns stored lessons into JSON and back, checking types on the way in. Reading goes from
 * tryParse through LessonRecording::fromJson to WbStepRec::fromJson for each step. Both fromJson
 * methods take their text and number fields through the helpers text and whole, which fill in a
 * default for a missing field and throw RecordingFormatError for a wrong type. Numbers too large
 * for their field are clamped rather than refused. Writing runs the other way, from toJsonString
 * through the two toJson methods.
 */
#include "lab/records/lesson_recording.h"

#include <cmath>
#include <limits>

#include "app/platform/base64.h"

namespace plumo::lab {

namespace {

// A key set to null counts as absent, so callers handle one case for both. The pointer refers into
// j and is valid only as long as j is.
const ordered_json* member(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const ordered_json& j, const char* key, std::string absent) {
  const ordered_json* v = member(j, key);
  if (!v) return absent;
  if (!v->is_string()) throw RecordingFormatError(std::string("\"") + key + "\" is not a text");
  return v->get<std::string>();
}

template <class Int>
Int whole(const ordered_json& j, const char* key) {
  const ordered_json* v = member(j, key);
  if (!v) return 0;
  if (!v->is_number()) throw RecordingFormatError(std::string("\"") + key + "\" is not a number");
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // The comparison is made in uint64_t so that a value above the signed range cannot turn
    // negative first: 3000000000 read as int gives 2147483647.
    return u > static_cast<uint64_t>(hi) ? hi : static_cast<Int>(u);
  }
  if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    return i < lo ? lo : i > hi ? hi : static_cast<Int>(i);
  }
  if constexpr (sizeof(Int) == 8) return clampedInt64(v->get<double>());
  else return clampedInt32(v->get<double>());
}

}  // namespace

int64_t clampedInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 as a double; every double below it converts exactly after truncation.
  constexpr double limit = 9223372036854775808.0;
  if (v >= limit) return std::numeric_limits<int64_t>::max();
  if (v <= -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

int clampedInt32(double v) {
  if (std::isnan(v)) return 0;
  // Truncating before the range tests makes the bounds exact: 2147483647.9 becomes 2147483647.0
  // and never reaches the cast out of range.
  v = std::trunc(v);
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

bool isRecordingId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!fine) return false;
  }
  return true;
}

WbStepRec WbStepRec::fromJson(const ordered_json& j) {
  if (!j.is_object()) throw RecordingFormatError("a step is not an object");
  WbStepRec s;
  s.step = whole<int>(j, "step");
  s.total = whole<int>(j, "total");
  s.snippet = text(j, "snippet", "");
  s.voiceover = text(j, "voiceover", "");
  s.durationMs = whole<int>(j, "durationMs");
  auto w = j.find("wbc");
  // A missing or null wbc leaves the chunk empty. The decoder's own error is rethrown as
  // RecordingFormatError, so callers of fromJson meet one type for bad content.
  if (w != j.end() && w->is_string()) {
    try {
      s.wbc = app::decodeBase64Strict(w->get_ref<const std::string&>());
    } catch (const app::Base64Error& e) {
      throw RecordingFormatError(std::string("\"wbc\": ") + e.what());
    }
  }
  return s;
}

ordered_json WbStepRec::toJson() const {
  ordered_json j{{"step", step}, {"total", total}, {"snippet", snippet}, {"voiceover", voiceover}, {"durationMs", durationMs}};
  // Left out when empty, which fromJson reads back as empty, so a round trip keeps the step equal.
  if (!wbc.empty()) j["wbc"] = app::encodeBase64(wbc);
  return j;
}

LessonRecording LessonRecording::fromJson(const ordered_json& j) {
  if (!j.is_object()) throw RecordingFormatError("a recording is not an object");
  LessonRecording r;
  r.id = text(j, "id", "unknown");
  // The check also covers the default: "unknown" is itself a valid id, so a recording without an
  // id still reads.
  if (!isRecordingId(r.id)) throw RecordingFormatError("\"id\" cannot name a file");
  r.topic = text(j, "topic", "");
  r.createdAtMs = whole<int64_t>(j, "createdAtMs");
  if (const ordered_json* steps = member(j, "steps")) {
    if (!steps->is_array()) throw RecordingFormatError("\"steps\" is not a list");
    for (const auto& s : *steps) r.steps.push_back(WbStepRec::fromJson(s));
  }
  return r;
}

ordered_json LessonRecording::toJson() const {
  ordered_json list = ordered_json::array();
  for (const auto& s : steps) list.push_back(s.toJson());
  return ordered_json{{"id", id}, {"topic", topic}, {"createdAtMs", createdAtMs}, {"steps", std::move(list)}};
}

std::string LessonRecording::toJsonString() const {
  return toJson().dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<LessonRecording> LessonRecording::tryParse(std::string_view text) noexcept {
  // The method is noexcept, so an exception leaving it would end the program. Parse errors and
  // RecordingFormatError alike become nullopt.
  try {
    auto j = ordered_json::parse(text);
    if (!j.is_object()) return std::nullopt;
    return fromJson(j);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace plumo::lab
