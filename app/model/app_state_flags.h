// Page flags (stored as a JSON list in a page's single script slot) and the scripts placed on a
// page, as the state hub keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bridge/records.h"

namespace plumo::app {

enum class FlagKind { link, chat, page, book };

struct PageFlag {
  FlagKind kind = FlagKind::link;
  std::string label;
  std::optional<std::string> target;

  nlohmann::json toJson() const;
  // "k" clamped into 0..3, "" for a missing label. Throws std::invalid_argument for a "k" that is
  // not an integer, or an "l" or "t" that is not text.
  static PageFlag fromJson(const nlohmann::json& j);
};

// The flags of a slot text; none when the text is not a JSON list of flag objects.
std::optional<std::vector<PageFlag>> decodePageFlags(const std::string& text);
std::string encodePageFlags(const std::vector<PageFlag>& flags);

enum class ScriptOrigin { authored, lifted };

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct ScriptOnPage {
  int32_t rowId = 0;
  std::string uuid;
  std::string title;
  std::string source;
  ScriptOrigin origin = ScriptOrigin::authored;
  int32_t revision = 0;
  Rect rect;
  std::vector<uint8_t> bytecode;
  int32_t bytecodeRevision = 0;

  static ScriptOnPage fromDto(const bridge::ScriptDto& dto);
  // The stored bytecode can run without compiling.
  bool hasFreshBytecode() const { return !bytecode.empty() && bytecodeRevision == revision; }
};

}  // namespace plumo::app
