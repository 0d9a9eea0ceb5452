// A scripted experiment: one bundle run in its own VM with the core only. The engine reads the
// sim's controls, status and machine declaration into app records, passes control values and
// time steps in, and turns each drawing into whiteboard commands. Script failures and VM state
// errors never escape a call after loading: they join `errors` (the newest lines only) and the
// call gives its empty result. Each call into the script has a frame-sized budget.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/task.h"
#include "script_vm/drawing/drawing_host.h"
#include "script_vm/vm.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::experiments {

// A control value: a switch, a choice or a number.
using ExpValue = std::variant<bool, std::string, double>;

struct ExpControl {
  std::string kind = "slider";
  std::string key;
  std::string label;
  double min = 0;
  double max = 1;
  std::string unit;
  ExpValue defaultValue = 0.0;
  std::vector<std::string> options;
};

struct ExpStatus {
  std::string message;
  std::string kind = "info";
};

class WrenExperimentEngine {
 public:
  static constexpr uint64_t kCallBudget = 20'000'000;
  static constexpr int kMaxDepth = 12;  // deeper declaration values become none

  WrenExperimentEngine();
  ~WrenExperimentEngine();
  WrenExperimentEngine(const WrenExperimentEngine&) = delete;
  WrenExperimentEngine& operator=(const WrenExperimentEngine&) = delete;

  // `assetPath` is "assets/experiments/<name>.wbc" (or relative to the asset folder); a path
  // that climbs out of the asset folder is refused.
  async::Task<void> loadFromAssets(std::string assetPath);
  async::Task<void> loadBytecode(std::vector<uint8_t> bytes);
  // Throws VmStateError ("experiment bundle failed: …", "experiment defines no top-level `sim`")
  // and the loader's exceptions; a failed load keeps the previous experiment.
  void load(std::span<const uint8_t> core, std::span<const uint8_t> experiment);

  std::string errorText() const;
  const std::deque<std::string>& errors() const { return errors_.lines(); }
  bool loaded() const { return vm_ != nullptr; }
  bool respondsToPointer() const { return respondsToPointer_; }
  bool respondsToStatus() const { return respondsToStatus_; }

  // The "machine" declaration as app values (objects keep only text keys); none without one.
  std::optional<nlohmann::ordered_json> readDeclaration();
  std::vector<ExpControl> readControls();
  std::optional<ExpStatus> readStatus();
  void updateWith(const std::map<std::string, std::optional<ExpValue>>& values, double step);
  void pointer(int phase, double x, double y);
  void call(const std::string& signature, const std::vector<script::Value>& args = {});
  std::vector<tutor::DrawCmd> draw();

 private:
  bool responds(const std::string& signature) const;
  // The call's value, or none after a script failure or a VM state error.
  std::optional<script::Value> invoke(const std::string& signature, std::span<const script::Value> args);
  void addError(std::string line);

  std::unique_ptr<script::DrawingHost> host_;
  std::unique_ptr<script::Vm> vm_;
  std::optional<script::Handle> sim_;  // dropped before vm_
  script::ErrorLines errors_;
  bool respondsToPointer_ = false;
  bool respondsToStatus_ = false;
};

// An asset's path inside the asset folder ("assets/" in front or not), or none when it is
// empty, absolute or would climb out of the folder.
std::optional<std::string> experimentAssetRelative(std::string path);

// A script value as an app value: texts, numbers, bools, lists and text-keyed objects; none
// (null) for everything else and below kMaxDepth.
nlohmann::ordered_json wrenToHost(const script::Value& v, int depth = 0);

}  // namespace plumo::experiments
