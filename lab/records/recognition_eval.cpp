/*
 * Encodes an evaluation run as JSON, names a free file for it and reads prompt lists. Both time
 * formats first pass through split, which separates whole seconds from microseconds, and then
 * through strftime, in UTC for the document and local time for the file name. Prompt reading goes
 * from readEvalPromptsFile to parseEvalPrompts, and kinds are matched against the same names that
 * encode writes. A bad prompt is reported with its index, counted from 0.
 */
#include "lab/records/recognition_eval.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace plumo::lab {

namespace {

struct Split {
  time_t seconds;
  int micros;
};
// Integer division rounds toward zero, so a time before 1970 can leave a negative remainder: -1
// gives 0 s and -1 µs, which becomes -1 s and 999999 µs. The result keeps micros within 0 to
// 999999, which isoUtc relies on for its fraction.
Split split(int64_t epochUs) {
  int64_t s = epochUs / 1'000'000, us = epochUs % 1'000'000;
  if (us < 0) {  // floor, so times before 1970 keep a positive fraction
    us += 1'000'000;
    --s;
  }
  return {static_cast<time_t>(s), static_cast<int>(us)};
}

std::string formatted(const std::tm& tm, const char* format) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

nlohmann::ordered_json itemJson(const EvalCaptureItem& item) {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (int32_t id : item.strokeIds) ids.push_back(id);
  return {{"promptId", item.promptId},
          {"expected", item.expected},
          {"kind", evalKindName(item.kind)},
          {"strokeIds", std::move(ids)},
          {"pageIdx", item.pageIdx}};
}

}  // namespace

std::string evalKindName(EvalKind kind) {
  switch (kind) {
    case EvalKind::word: return "word";
    case EvalKind::sentence: return "sentence";
    case EvalKind::math: return "math";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "word";
}

std::optional<EvalKind> evalKindNamed(const std::string& name) {
  // Searching through evalKindName keeps both directions on one set of names, but a new kind has
  // to be added to this list as well. The match is exact, so "Word" gives nullopt.
  for (EvalKind k : {EvalKind::word, EvalKind::sentence, EvalKind::math})
    if (evalKindName(k) == name) return k;
  return std::nullopt;
}

int EvalCapture::written() const {
  int n = 0;
  for (const auto& item : items) n += item.strokeIds.empty() ? 0 : 1;
  return n;
}

std::string EvalCapture::encode() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(itemJson(item));
  nlohmann::ordered_json doc = {{"v", v},
                                {"notebookId", notebookId},
                                {"notebookPath", notebookPath},
                                {"startedAt", isoUtc(startedAtUs)},
                                {"items", std::move(list)}};
  // A prompt text that is not valid UTF-8 is written with U+FFFD rather than failing the capture.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string isoUtc(int64_t epochUs) {
  Split t = split(epochUs);
  std::tm tm{};
  gmtime_r(&t.seconds, &tm);
  char frac[16];
  // 123000 µs prints as .123, 123456 as .123456 and 0 as .000.
  if (t.micros % 1000 == 0)
    std::snprintf(frac, sizeof frac, ".%03d", t.micros / 1000);
  else
    std::snprintf(frac, sizeof frac, ".%06d", t.micros);
  return formatted(tm, "%Y-%m-%dT%H:%M:%S") + frac + "Z";
}

std::string captureStamp(int64_t epochUs) {
  Split t = split(epochUs);
  // localtime_r is not required to read the time zone setting by itself, so tzset loads it first.
  tzset();
  std::tm tm{};
  localtime_r(&t.seconds, &tm);
  return formatted(tm, "%Y-%m-%dT%H-%M-%S");
}

std::string freeCapturePath(const std::string& dir, int64_t epochUs) {
  const std::string base = dir + "/capture-" + captureStamp(epochUs);
  std::string path = base + ".json";
  std::error_code ec;
  // The error_code form does not throw: if the lookup fails, exists returns false and the current
  // name is taken. Counting starts at 2 because the plain name stands for the first.
  for (int n = 2; std::filesystem::exists(path, ec); ++n) path = base + "-" + std::to_string(n) + ".json";
  return path;
}

std::vector<EvalPrompt> parseEvalPrompts(const std::string& jsonText) {
  // The false argument turns off exceptions, so malformed input comes back as a discarded value
  // and gets the short message below.
  nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error("not JSON");
  if (!doc.is_array()) throw std::runtime_error("expected a JSON array of prompts");
  if (doc.empty()) throw std::runtime_error("no prompts");
  std::vector<EvalPrompt> prompts;
  for (size_t i = 0; i < doc.size(); ++i) {
    const auto& p = doc[i];
    const std::string at = "prompt " + std::to_string(i);
    if (!p.is_object()) throw std::runtime_error(at + ": expected an object");
    for (const char* key : {"promptId", "expected", "kind"}) {
      if (!p.contains(key) || !p[key].is_string()) throw std::runtime_error(at + ": \"" + key + "\" must be text");
    }
    auto kind = evalKindNamed(p["kind"].get<std::string>());
    if (!kind) throw std::runtime_error(at + ": unknown kind \"" + p["kind"].get<std::string>() + "\" (word, sentence or math)");
    prompts.push_back({p["promptId"].get<std::string>(), p["expected"].get<std::string>(), *kind});
  }
  return prompts;
}

std::vector<EvalPrompt> readEvalPromptsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  // An empty file leaves an empty text, which parseEvalPrompts refuses as not JSON.
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return parseEvalPrompts(text.str());
}

}  // namespace plumo::lab
