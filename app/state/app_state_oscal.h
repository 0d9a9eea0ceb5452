// The whiteboard's frame loop as the hub drives it. The bytecode engine that renders tutor
// boards plugs in through WbcEngineHooks; draw commands are carried in their JSON form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/task.h"

namespace plumo::app {

enum class BoardMode { practice, lecture };

using DrawCommands = std::vector<nlohmann::json>;
using FrameSource = std::function<DrawCommands(double elapsedMs)>;
using FrameDone = std::function<bool(double elapsedMs)>;

// What the hub needs of the whiteboard bytecode engine.
struct WbcEngineHooks {
  std::function<void()> unload;
  std::function<async::Task<void>()> loadFromAssets;
  std::function<void(const std::string& shaping)> addShaping;
  std::function<void(const std::vector<uint8_t>& bytes)> loadChunkBytes;
  FrameSource frame;
  FrameDone isComplete;
  explicit operator bool() const { return static_cast<bool>(loadFromAssets); }
};

}  // namespace plumo::app
