// One finished recognition evaluation run and the JSON file it is stored as: which stored strokes
// were written for each prompt, beside the text the student was asked to write, so recognition can
// be scored offline. Built once and never changed; the hub hands over copies of its lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumo::lab {

enum class EvalKind { word, sentence, math };

// "word", "sentence", "math".
std::string evalKindName(EvalKind kind);
std::optional<EvalKind> evalKindNamed(const std::string& name);

struct EvalPrompt {
  std::string promptId;
  std::string expected;
  EvalKind kind = EvalKind::word;
  bool operator==(const EvalPrompt&) const = default;
};

struct EvalCaptureItem {
  std::string promptId;
  std::string expected;
  EvalKind kind = EvalKind::word;
  std::vector<int32_t> strokeIds;  // saving order; empty for a skipped prompt
  int pageIdx = 0;
  bool operator==(const EvalCaptureItem&) const = default;
};

// Times are microseconds since the Unix epoch.
struct EvalCapture {
  int v = 1;
  std::string notebookId;
  std::string notebookPath;
  int64_t startedAtUs = 0;
  std::vector<EvalCaptureItem> items;

  // Items whose strokeIds are not empty.
  int written() const;
  // JSON indented by two spaces, ": " after keys, "[]" for an empty array, non-ASCII as it is.
  std::string encode() const;
};

// UTC, milliseconds always, microseconds only when there are any: 2026-03-01T09:15:02.123Z or
// 2026-03-01T09:15:02.123456Z.
std::string isoUtc(int64_t epochUs);
// The file name's stamp: local time (the process's time zone) with "-" for ":" and no fraction,
// such as 2026-03-01T10-15-02.
std::string captureStamp(int64_t epochUs);
// "<dir>/capture-<stamp>.json", or with "-2", "-3", … before ".json" when that name is taken, so a
// second run started in the same second keeps the first one's file.
std::string freeCapturePath(const std::string& dir, int64_t epochUs);

// Reads a prompt list: a JSON array of {"promptId", "expected", "kind"}. Throws
// std::runtime_error with the reason (no prompts, an item that is not such an object, an unknown
// kind).
std::vector<EvalPrompt> parseEvalPrompts(const std::string& jsonText);
std::vector<EvalPrompt> readEvalPromptsFile(const std::string& path);

}  // namespace plumo::lab
