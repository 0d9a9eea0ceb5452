/*
 * Runs a board's bytecode in one VM and turns an instant in milliseconds into whiteboard draw
 * commands. The core and runtime bundles must be loaded before chunks, and the chunks define the
 * "Animation" variable that later calls go to. Script code draws through foreign methods into the
 * host's command list, which is then adapted command by command. The VM is bound to that host and
 * the animation handle belongs to the VM, so teardown runs handle, VM, host.
 */
#include "script_vm/hosts/wbc_engine.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/platform/platform_utils.h"
#include "script_vm/core.h"
#include "script_vm/hosts/adapt_command.h"
#include "script_vm/loader.h"

namespace plumo::script {

WbcEngine::WbcEngine() = default;

WbcEngine::~WbcEngine() { unload(); }

async::Task<void> WbcEngine::loadFromAssets() {
  std::string dir = app::assetsDir() + "/wbc/";
  auto core = app::readFileBytes(dir + "core.wbc");
  auto runtime = app::readFileBytes(dir + "runtime.wbc");
  if (!core || !runtime) throw VmStateError("wbc bundles missing in " + dir);
  load(*core, *runtime);
  co_return;
}

void WbcEngine::addError(std::string line) { errors_.add(std::move(line)); }

std::string WbcEngine::joinedErrors() const { return errors_.joined(); }

void WbcEngine::load(std::span<const uint8_t> core, std::span<const uint8_t> runtime) {
  auto host = std::make_unique<DrawingHost>();
  host->textMeasurer = measureNativeText;
  // The table is searched at call time, so shaping added after load is still found; unknown text
  // gives an empty list.
  host->strokeShaper = [this](const std::string& text) {
    auto it = shaping_.find(text);
    return it == shaping_.end() ? std::vector<ShapingValue>() : it->second;
  };
  auto vm = std::make_unique<Vm>(
      oscalForeignBinder(*host),
      [this](const std::string& module, int line, const std::string& message) {
        addError(module + ":" + std::to_string(line) + ": " + message);
      },
      [](const std::string&) {});
  // Set before the core is initialised, so loading is bounded too. Each interpreter run starts
  // again from the full budget.
  vm->setInstructionBudget(kCallBudget);
  initializeCore(*vm, core);
  if (loadBundle(*vm, runtime) != InterpretResult::success)
    throw VmStateError("wbc runtime bundle failed: " + joinedErrors());
  // Nothing above touches the current board, so a throw leaves it in place. From here the old
  // handle goes before its VM, and the old VM before the host it is bound to.
  animation_.reset();
  vm_ = std::move(vm);
  host_ = std::move(host);
  durationSeconds_.reset();
}

void WbcEngine::loadChunkBytes(std::span<const uint8_t> bytes) {
  if (!vm_) throw VmStateError("WbcEngine.loadChunkBytes before load()");
  // Cleared first, so that a failure message carries only this chunk's lines.
  errors_.clear();
  if (loadChunk(*vm_, bytes) != InterpretResult::success) throw VmStateError("wbc chunk failed: " + joinedErrors());
  if (!resolveAnimation()) return;
  // Run again after each chunk that loads with an animation present, so the cached duration
  // follows the board as it grows.
  callAnimation("stepFinalize()", {});
  durationSeconds_ = host_->sceneDuration;
}

// A found animation is cached as a handle until the next load or unload. A null one is not, so the
// lookup is repeated once more chunks have come in.
std::optional<Value> WbcEngine::resolveAnimation() {
  if (!vm_) return std::nullopt;
  if (animation_) return animation_->get();
  Value v = findVariable(*vm_, "main", "Animation");
  if (v.isNull()) return std::nullopt;
  animation_.emplace(*vm_, v);
  return v;
}

bool WbcEngine::callAnimation(const std::string& signature, std::span<const Value> args) {
  auto animation = resolveAnimation();
  if (!animation) return false;
  try {
    return callMethod(*vm_, *animation, signature, args).result == InterpretResult::success;
  } catch (const VmStateError& e) {
    addError(std::string(":-1: ") + e.what());
    return false;
  }
}

std::optional<double> WbcEngine::duration() {
  if (!vm_ || !resolveAnimation()) return std::nullopt;
  if (durationSeconds_) return durationSeconds_;
  callAnimation("stepFinalize()", {});
  durationSeconds_ = host_->sceneDuration;
  return durationSeconds_;
}

std::vector<tutor::DrawCmd> WbcEngine::frame(double ms) {
  std::vector<tutor::DrawCmd> out;
  if (!vm_ || !resolveAnimation()) return out;
  auto d = duration();
  if (!d) return out;
  // Progress runs from 0 to 1: 1500 ms of a 6 second scene gives 0.25. A scene without length
  // shows its end state, and NaN is caught because clamp would pass it through.
  double p = 1;
  if (*d > 0) {
    double q = ms / 1000 / *d;
    p = std::isnan(q) ? 1 : std::clamp(q, 0.0, 1.0);
  }
  // The host collects commands across calls, so the last frame's must go first. If the script
  // fails midway, what it drew until then is still returned.
  host_->clearFrame();
  Value arg = Value::number(p);
  callAnimation("animateFrame(_)", std::span<const Value>(&arg, 1));
  out.reserve(host_->commands.size());
  for (const auto& c : host_->commands)
    if (auto cmd = adaptCommand(c)) out.push_back(std::move(*cmd));
  return out;
}

bool WbcEngine::isComplete(double ms) {
  auto d = duration();
  // A scene of zero length never counts as complete.
  return d && *d > 0 && ms / 1000 >= *d;
}

void WbcEngine::addShaping(const std::string& text) {
  if (text.empty()) return;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  try {
    for (const auto& [key, glyphs] : j.items()) {
      if (!glyphs.is_array()) continue;
      std::vector<ShapingValue> values;
      for (const auto& g : glyphs) {
        if (!g.is_object()) continue;
        values.emplace_back(g.value("key", std::string()));
        // Each glyph adds five values in fixed order: key, dx, dy, advance, cluster. Two glyphs
        // give ten values; absent fields become empty text or 0, while one of the wrong type
        // throws and ends the import.
        for (const char* k : {"dx", "dy", "advance", "cluster"}) values.emplace_back(g.value(k, 0.0));
      }
      if (!values.empty()) shaping_[key] = std::move(values);
    }
  } catch (const nlohmann::json::exception&) {
    // what was stored before the bad entry stays
  }
}

void WbcEngine::unload() {
  animation_.reset();
  vm_.reset();
  host_.reset();
  durationSeconds_.reset();
  errors_.clear();
  shaping_.clear();
}

}  // namespace plumo::script
