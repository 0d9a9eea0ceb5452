// The whiteboard's frame loop as the hub drives it. The bytecode engine that renders tutor
// boards plugs in through WbcEngineHooks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "tutor/whiteboard/board_images.h"
#include "tutor/whiteboard/board_session.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::app {

using tutor::BoardMode;
using tutor::DrawCmd;

using DrawCommands = std::vector<DrawCmd>;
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
