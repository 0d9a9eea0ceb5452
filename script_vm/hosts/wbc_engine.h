// The whiteboard bytecode engine: one script VM holding the shared runtime bundle and the
// board's chunks (increments of module "main"), rendering the board at any instant as the
// whiteboard's draw commands. Board bytecode comes from the network and runs on the UI thread,
// so every host call has a frame-sized instruction budget, and no script failure or VM state
// error escapes a frame or a duration: they join `errors`, which keeps the newest lines only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "script_vm/drawing/drawing_host.h"
#include "script_vm/vm.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::script {

class WbcEngine {
 public:
  static constexpr uint64_t kCallBudget = 20'000'000;
  static constexpr size_t kMaxErrorLines = ErrorLines::kMax;

  WbcEngine();
  ~WbcEngine();
  WbcEngine(const WbcEngine&) = delete;
  WbcEngine& operator=(const WbcEngine&) = delete;

  // Reads "wbc/core.wbc" and "wbc/runtime.wbc" from the asset folder and loads them.
  async::Task<void> loadFromAssets();
  // Throws VmStateError ("wbc runtime bundle failed: …") and the loader's exceptions; the engine
  // keeps its previous board then.
  void load(std::span<const uint8_t> core, std::span<const uint8_t> runtime);
  // Throws VmStateError ("WbcEngine.loadChunkBytes before load()", "wbc chunk failed: …") and
  // the reader's and loader's exceptions.
  void loadChunkBytes(std::span<const uint8_t> bytes);
  std::optional<double> duration();
  std::vector<tutor::DrawCmd> frame(double ms);
  bool isComplete(double ms);
  void addShaping(const std::string& json);
  void unload();

  bool loaded() const { return vm_ != nullptr; }
  const std::deque<std::string>& errors() const { return errors_.lines(); }

 private:
  std::optional<Value> resolveAnimation();
  void addError(std::string line);
  std::string joinedErrors() const;
  // Calls a method of the animation; a VM state error becomes an error line.
  bool callAnimation(const std::string& signature, std::span<const Value> args);

  std::unique_ptr<DrawingHost> host_;
  std::unique_ptr<Vm> vm_;
  std::optional<Handle> animation_;  // before vm_ is dropped
  std::optional<double> durationSeconds_;
  ErrorLines errors_;
  std::map<std::string, std::vector<ShapingValue>> shaping_;
};

}  // namespace plumo::script
